// The page's side of WebNotifications: the browser's Notification API, and the strip at the
// bottom of the page that shows a notification's text where that API cannot.
mergeInto(LibraryManager.library, {
  $tintaroNotify: {
    asking: false,
    shown: [],
    strip: null,
    stripTimer: null,

    // Why notifications cannot be shown now; empty when they can.
    refusal: function () {
      if (!('Notification' in window)) return 'this browser has no notifications';
      if (Notification.permission === 'denied') return 'the player did not allow notifications';
      if (Notification.permission !== 'granted') return 'notifications are not allowed yet';
      return '';
    },
  },

  tintaro_notify_ask_after_gesture__deps: ['$tintaroNotify'],
  tintaro_notify_ask_after_gesture: function () {
    var n = tintaroNotify;
    if (n.asking || !('Notification' in window) || Notification.permission !== 'default') return;
    n.asking = true;
    // Browsers ignore (or hold against the page) a request that no gesture of the player made.
    var ask = function () {
      ['touchend', 'click', 'keydown'].forEach(function (type) { window.removeEventListener(type, ask, true); });
      try {
        var answer = Notification.requestPermission();
        if (answer && answer.then) answer.then(function (p) {
          console.log('tintaro: notifications ' + p);
        }, function () {});
      } catch (e) {
        console.warn('tintaro: notifications could not be asked for: ' + e);
      }
    };
    ['touchend', 'click', 'keydown'].forEach(function (type) { window.addEventListener(type, ask, true); });
  },

  tintaro_notify_show__deps: ['$tintaroNotify'],
  tintaro_notify_show: function (titlePtr, messagePtr, iconPtr, silent) {
    var n = tintaroNotify;
    var refusal = n.refusal();
    if (!refusal) {
      try {
        var options = { body: UTF8ToString(messagePtr), silent: !!silent };
        var icon = UTF8ToString(iconPtr);
        if (icon) options.icon = icon;
        var shown = new Notification(UTF8ToString(titlePtr), options);
        n.shown.push(shown);
        if (n.shown.length > 32) n.shown.shift();
        return 0;
      } catch (e) {
        // Some browsers (on phones) allow notifications only from a service worker.
        refusal = 'the browser refused the notification (' + e.message + ')';
      }
    }
    return allocateUTF8(refusal);
  },

  tintaro_notify_strip__deps: ['$tintaroNotify'],
  tintaro_notify_strip: function (titlePtr, messagePtr) {
    var n = tintaroNotify;
    if (!n.strip) {
      n.strip = document.createElement('div');
      n.strip.id = 'tintaro-strip';
      n.strip.setAttribute('role', 'status');
      n.title = document.createElement('strong');
      n.message = document.createElement('span');
      n.strip.appendChild(n.title);
      n.strip.appendChild(n.message);
      document.body.appendChild(n.strip);
    }
    // As text, never as markup: the texts come from the database.
    n.title.textContent = UTF8ToString(titlePtr);
    n.message.textContent = UTF8ToString(messagePtr);
    n.strip.classList.add('shown');
    clearTimeout(n.stripTimer);
    n.stripTimer = setTimeout(function () { n.strip.classList.remove('shown'); }, 4000);
  },

  tintaro_notify_close_all__deps: ['$tintaroNotify'],
  tintaro_notify_close_all: function () {
    tintaroNotify.shown.forEach(function (shown) { try { shown.close(); } catch (e) {} });
    tintaroNotify.shown = [];
  },
});
