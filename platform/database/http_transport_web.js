// The page's side of the browser's HttpTransport (http_transport_web.cpp): fetch for requests, a
// streamed fetch for event streams. Answers go back to C++ by id.
mergeInto(LibraryManager.library, {
  $tintaroHttp: {
    // id -> AbortController. A Map is made at run time: library objects are written out as text.
    running: null,
    maxRefusal: 4096,    // how much of a refusing server's answer goes into the message

    controls: function () {
      if (!this.running) this.running = new Map();
      return this.running;
    },

    call: function (name, args) {
      // Strings are copied into the module's memory for the call and freed after it.
      var pointers = [];
      var converted = args.map(function (a) {
        if (typeof a !== 'string') return a;
        var p = allocateUTF8(a);
        pointers.push(p);
        return p;
      });
      try {
        return Module['_' + name].apply(null, converted);
      } finally {
        pointers.forEach(function (p) { _free(p); });
      }
    },

    problem: function (e, abort) {
      if (abort && abort.reason) return abort.reason;
      return 'the server did not answer (' + (e && e.message ? e.message : e) + ')';
    },
  },

  tintaro_http_send__deps: ['$tintaroHttp'],
  tintaro_http_send: function (id, methodPtr, urlPtr, headersPtr, bodyPtr, timeoutMillis) {
    var h = tintaroHttp;
    h.controls();
    var method = UTF8ToString(methodPtr), url = UTF8ToString(urlPtr);
    var headers = {};
    UTF8ToString(headersPtr).split('\n').forEach(function (line) {
      var colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim()] = line.slice(colon + 1).trim();
    });
    var init = { method: method, headers: headers, cache: 'no-store', redirect: 'error' };
    if (method !== 'GET') init.body = UTF8ToString(bodyPtr);
    var control = new AbortController();
    var why = { reason: '' };
    init.signal = control.signal;
    h.running.set(id, control);
    var timer = setTimeout(function () {
      why.reason = 'no answer within ' + timeoutMillis + ' ms';
      control.abort();
    }, timeoutMillis);
    fetch(url, init).then(function (response) {
      return response.text().then(function (text) {
        return { status: response.status, body: text, etag: response.headers.get('ETag') || '' };
      });
    }).then(function (answer) {
      clearTimeout(timer);
      if (!h.running.delete(id)) return;
      h.call('tintaro_http_done', [id, answer.status, answer.body, answer.etag, '']);
    }, function (e) {
      clearTimeout(timer);
      if (!h.running.delete(id)) return;
      h.call('tintaro_http_done', [id, 0, '', '', h.problem(e, why)]);
    });
  },

  tintaro_http_stream__deps: ['$tintaroHttp'],
  tintaro_http_stream: function (id, urlPtr, stallMillis) {
    var h = tintaroHttp;
    h.controls();
    var url = UTF8ToString(urlPtr);
    var control = new AbortController();
    var why = { reason: '' };
    h.running.set(id, control);
    var stall = null;
    // A stream that stays silent past the server's keep-alive events is dead, though the
    // connection may not know it.
    var watch = function () {
      clearTimeout(stall);
      stall = setTimeout(function () {
        why.reason = 'the event stream went silent';
        control.abort();
      }, stallMillis);
    };
    var lost = function (reason) {
      clearTimeout(stall);
      if (!h.running.delete(id)) return;
      h.call('tintaro_http_stream_lost', [id, reason]);
    };
    watch();
    fetch(url, {
      headers: { 'Accept': 'text/event-stream', 'Cache-Control': 'no-cache' },
      cache: 'no-store', redirect: 'error', signal: control.signal,
    }).then(function (response) {
      if (response.status !== 200) {
        return response.text().then(function (text) {
          text = text.slice(0, h.maxRefusal).trim();
          lost('the server refused the subscription (HTTP ' + response.status + ')' + (text ? ': ' + text : ''));
        });
      }
      if (!h.running.has(id)) return;
      h.call('tintaro_http_stream_opened', [id]);
      var reader = response.body.getReader();
      var decoder = new TextDecoder();
      var next = function () {
        return reader.read().then(function (part) {
          if (!h.running.has(id)) {
            reader.cancel().catch(function () {});
            return;
          }
          if (part.done) {
            lost('the server closed the event stream');
            return;
          }
          watch();
          var text = decoder.decode(part.value, { stream: true });
          if (text && !h.call('tintaro_http_stream_bytes', [id, text, lengthBytesUTF8(text)])) {
            h.running.delete(id);
            clearTimeout(stall);
            reader.cancel().catch(function () {});
            return;
          }
          return next();
        });
      };
      return next();
    }).catch(function (e) {
      lost(h.problem(e, why));
    });
  },

  tintaro_http_cancel__deps: ['$tintaroHttp'],
  tintaro_http_cancel: function (id) {
    var running = tintaroHttp.controls();
    var control = running.get(id);
    if (!control) return;
    running.delete(id);
    control.abort();
  },
});
