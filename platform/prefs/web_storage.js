// IndexedDB behind the browser's data folder (web_storage.h): one object store, "files", that
// maps a file's path to its bytes. Before the game starts, every stored file is written into the
// folder in memory; afterwards each committed write is one transaction, whose completion (or
// failure) is awaited before the next frame runs.
mergeInto(LibraryManager.library, {
  $tintaroStorage__postset: 'addOnPreRun(function () { tintaroStorage.load(); });',
  $tintaroStorage: {
    folder: '/data',
    db: null,
    pending: 0,
    unavailable: '',  // why IndexedDB cannot be used, once known
    warned: false,

    report: function (message) {
      console.warn('tintaro: ' + message);
      var ptr = allocateUTF8(message);
      try { Module['_tintaro_storage_failed'](ptr); } finally { _free(ptr); }
    },

    load: function () {
      var self = this;
      FS.mkdirTree(this.folder);
      if (!window.indexedDB) {
        this.unavailable = 'this browser has no IndexedDB';
        return;
      }
      addRunDependency('tintaro-data');
      var finish = function (problem) {
        if (problem) {
          self.unavailable = problem;
          console.warn('tintaro: storage unavailable (' + problem + '); progress lasts only while the page is open');
        }
        removeRunDependency('tintaro-data');
      };
      var request;
      try {
        request = indexedDB.open('tintaro', 1);
      } catch (e) {
        finish(String(e));
        return;
      }
      request.onupgradeneeded = function () { request.result.createObjectStore('files'); };
      request.onerror = function () { finish(String(request.error)); };
      request.onblocked = function () { finish('the stored data is held open by an older page'); };
      request.onsuccess = function () {
        self.db = request.result;
        var cursor = self.db.transaction('files', 'readonly').objectStore('files').openCursor();
        cursor.onerror = function () { finish(String(cursor.error)); };
        cursor.onsuccess = function () {
          var c = cursor.result;
          if (!c) {
            finish('');
            return;
          }
          var path = String(c.key);
          // Only files of the data folder are put back, whatever else the store may hold.
          if (path.indexOf(self.folder + '/') === 0 && path.indexOf('/../') < 0 && c.value instanceof Uint8Array) {
            try { FS.writeFile(path, c.value); } catch (e) { console.warn('tintaro: ' + path + ' not restored: ' + e); }
          }
          c.continue();
        };
      };
    },

    // Runs `change` on the store in one read-write transaction; `failed` gets the reason when it
    // does not commit.
    commit: function (change, failed) {
      var self = this;
      if (!this.db) {
        // Nothing can be kept beyond this page: the game goes on with what it has in memory.
        if (!this.warned) this.report('storage unavailable (' + (this.unavailable || 'not opened') +
                                      '); progress lasts only while the page is open');
        this.warned = true;
        return;
      }
      this.pending++;
      var settled = false;
      var settle = function (problem) {
        if (settled) return;
        settled = true;
        self.pending--;
        if (problem) failed(problem);
      };
      try {
        var t = this.db.transaction('files', 'readwrite');
        change(t.objectStore('files'));
        t.oncomplete = function () { settle(''); };
        t.onerror = function () { settle(String(t.error)); };
        t.onabort = function () { settle(String(t.error || 'the transaction was aborted')); };
      } catch (e) {
        settle(String(e));
      }
    },
  },

  tintaro_storage_put__deps: ['$tintaroStorage'],
  tintaro_storage_put: function (pathPtr, bytes, length, hadPrevious, previous, previousLength) {
    var path = UTF8ToString(pathPtr);
    var data = HEAPU8.slice(bytes, bytes + length);
    var old = hadPrevious ? HEAPU8.slice(previous, previous + previousLength) : null;
    tintaroStorage.commit(function (store) { store.put(data, path); }, function (problem) {
      // What IndexedDB still holds is what the game must see as saved.
      try {
        if (old) FS.writeFile(path, old); else FS.unlink(path);
      } catch (e) {}
      tintaroStorage.report('storage: ' + path + ' could not be saved (' + problem + '); the stored copy is kept');
    });
  },

  tintaro_storage_rename__deps: ['$tintaroStorage'],
  tintaro_storage_rename: function (fromPtr, toPtr, bytes, length) {
    var from = UTF8ToString(fromPtr), to = UTF8ToString(toPtr);
    var data = HEAPU8.slice(bytes, bytes + length);
    tintaroStorage.commit(function (store) {
      store.put(data, to);
      store.delete(from);
    }, function (problem) {
      tintaroStorage.report('storage: ' + from + ' could not be moved to ' + to + ' (' + problem + ')');
    });
  },

  tintaro_storage_pending__deps: ['$tintaroStorage'],
  tintaro_storage_pending: function () { return tintaroStorage.pending; },
});
