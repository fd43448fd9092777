// The page's side of the browser's main (main.cpp): the page's options, its readiness, and
// window.tintaroDriver, which hands driver command lines to the game one at a time.
mergeInto(LibraryManager.library, {
  $tintaroMain__postset: 'tintaroMain.install();',
  $tintaroMain: {
    queue: [],       // lines waiting, each {line, resolve}
    busy: false,
    token: 0,
    answers: {},     // token -> resolve

    install: function () {
      var self = this;
      var settle;
      window.tintaroReady = new Promise(function (resolve, reject) { settle = { resolve: resolve, reject: reject }; });
      this.settle = settle;
      // The script time per frame while the page plays by itself, for benchmarks.
      window.tintaroFrameStats = function () {
        return JSON.parse(UTF8ToString(Module['_tintaro_frame_stats']()));
      };
      window.tintaroDriver = function (line) {
        return new Promise(function (resolve) {
          self.queue.push({ line: String(line), resolve: resolve });
          self.pump();
        });
      };
    },

    pump: function () {
      if (this.busy || !this.queue.length) return;
      var next = this.queue.shift();
      this.busy = true;
      var token = ++this.token;
      this.answers[token] = next.resolve;
      var ptr = allocateUTF8(next.line);
      try {
        Module['_tintaro_driver_line'](token, ptr);
      } catch (e) {
        this.answer(token, JSON.stringify({ ok: false, error: 'the game failed: ' + e }));
      } finally {
        _free(ptr);
      }
    },

    answer: function (token, text) {
      var resolve = this.answers[token];
      if (!resolve) return;
      delete this.answers[token];
      this.busy = false;
      resolve(text);
      var self = this;
      setTimeout(function () { self.pump(); }, 0);
    },
  },

  tintaro_main_driver_mode__deps: ['$tintaroMain'],
  tintaro_main_driver_mode: function () {
    return new URLSearchParams(location.search).get('driver') === '1' ? 1 : 0;
  },

  // The database on the page's own origin, unless the site's config names another.
  tintaro_main_database_address: function () {
    var config = window.tintaroConfig || {};
    return allocateUTF8(String(config.db || location.origin));
  },

  tintaro_main_ready__deps: ['$tintaroMain'],
  tintaro_main_ready: function (errorPtr) {
    var error = UTF8ToString(errorPtr);
    if (error) {
      console.error('tintaro: ' + error);
      var message = document.getElementById('tintaro-error');
      if (message) {
        message.textContent = error;
        message.hidden = false;
      }
      tintaroMain.settle.reject(new Error(error));
    } else {
      document.documentElement.classList.add('tintaro-started');
      tintaroMain.settle.resolve();
    }
  },

  tintaro_main_answer__deps: ['$tintaroMain'],
  tintaro_main_answer: function (token, answerPtr) {
    tintaroMain.answer(token, UTF8ToString(answerPtr));
  },
});
