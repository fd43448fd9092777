// The page's side of the browser backend (web_page.h lists what C++ calls): the canvas, the
// images and sounds of the content, Web Audio, links, the history and the online state.
mergeInto(LibraryManager.library, {
  $tintaroPage: {
    canvas: null,
    context: null,
    ratio: 1,
    images: [],          // id -> ImageBitmap (or null until decoded)
    pending: 0,          // images still being decoded
    tinted: null,        // "id,r,g,b" -> a canvas holding the tinted image (a Map, made by init)
    sounds: [],          // id -> AudioBuffer
    audio: null,         // the AudioContext, made at start, running after the first touch
    font: '"Tintaro Sans", "DejaVu Sans", sans-serif',

    init: function () {
      if (this.canvas) return;
      this.tinted = new Map();
      this.canvas = document.getElementById('canvas');
      this.context = this.canvas.getContext('2d', { alpha: false });
      var AudioContextType = window.AudioContext || window.webkitAudioContext;
      if (AudioContextType) {
        try { this.audio = new AudioContextType(); } catch (e) { this.audio = null; }
      }
      // Browsers start audio only from a user gesture: the first touch, click or key unlocks it.
      var self = this;
      var unlock = function () {
        if (self.audio && self.audio.state === 'suspended') self.audio.resume().catch(function () {});
      };
      ['touchstart', 'touchend', 'mousedown', 'keydown'].forEach(function (type) {
        window.addEventListener(type, unlock, { capture: true, passive: true });
      });
    },

    // Where each piece of a line between tabs starts, in the context's current font: the font has
    // no tab, so each piece starts at the next stop, four space widths apart.
    tabs: function (text) {
      var c = this.context;
      var pieces = text.split('\t');
      var stop = Math.max(1, c.measureText(' ').width * 4);
      var at = [], width = 0;
      pieces.forEach(function (piece, i) {
        if (i > 0) width = (Math.floor(width / stop) + 1) * stop;
        at.push(width);
        width += c.measureText(piece).width;
      });
      return { pieces: pieces, at: at, width: width };
    },

    // A canvas with the image multiplied by the colour, kept for the frames that follow: the 2D
    // canvas has no tinted drawing of its own.
    tint: function (id, r, g, b) {
      var key = id + ',' + r + ',' + g + ',' + b;
      var made = this.tinted.get(key);
      if (made) return made;
      var image = this.images[id];
      var c = document.createElement('canvas');
      c.width = image.width;
      c.height = image.height;
      var g2 = c.getContext('2d');
      g2.drawImage(image, 0, 0);
      g2.globalCompositeOperation = 'multiply';
      g2.fillStyle = 'rgb(' + r + ',' + g + ',' + b + ')';
      g2.fillRect(0, 0, c.width, c.height);
      // Multiply fills the transparent parts too; the image's own alpha cuts them out again.
      g2.globalCompositeOperation = 'destination-in';
      g2.drawImage(image, 0, 0);
      if (this.tinted.size > 512) this.tinted.clear();
      this.tinted.set(key, c);
      return c;
    },
  },

  tintaro_page_layout__deps: ['$tintaroPage'],
  tintaro_page_layout: function (widthOut, heightOut) {
    var p = tintaroPage;
    p.init();
    p.ratio = window.devicePixelRatio || 1;
    var width = Math.max(1, Math.round(window.innerWidth * p.ratio));
    var height = Math.max(1, Math.round(window.innerHeight * p.ratio));
    if (p.canvas.width !== width) p.canvas.width = width;
    if (p.canvas.height !== height) p.canvas.height = height;
    HEAP32[widthOut >> 2] = width;
    HEAP32[heightOut >> 2] = height;
    return p.ratio;
  },

  tintaro_page_load_image__deps: ['$tintaroPage'],
  tintaro_page_load_image: function (id, pathPtr) {
    var p = tintaroPage;
    var path = UTF8ToString(pathPtr);
    p.images[id] = null;
    p.pending++;
    var done = function (image) {
      p.images[id] = image;
      p.pending--;
    };
    try {
      var blob = new Blob([FS.readFile(path)], { type: 'image/png' });
      createImageBitmap(blob).then(done, function (e) {
        console.warn('tintaro: the image ' + path + ' could not be decoded: ' + e);
        done(null);
      });
    } catch (e) {
      console.warn('tintaro: the image ' + path + ' could not be read: ' + e);
      done(null);
    }
  },

  tintaro_page_images_pending__deps: ['$tintaroPage'],
  tintaro_page_images_pending: function () { return tintaroPage.pending; },

  tintaro_page_begin__deps: ['$tintaroPage'],
  tintaro_page_begin: function (x, y, width, height, r, g, b) {
    var p = tintaroPage, c = p.context;
    c.setTransform(1, 0, 0, 1, 0, 0);
    c.globalAlpha = 1;
    c.fillStyle = 'rgb(8,9,14)';
    c.fillRect(0, 0, p.canvas.width, p.canvas.height);
    c.save();
    c.beginPath();
    c.rect(x, y, width, height);
    c.clip();
    c.fillStyle = 'rgb(' + r + ',' + g + ',' + b + ')';
    c.fillRect(x, y, width, height);
    c.imageSmoothingEnabled = true;
    c.imageSmoothingQuality = 'high';
  },

  tintaro_page_strip__deps: ['$tintaroPage'],
  tintaro_page_strip: function (x, y, width, height) {
    var c = tintaroPage.context;
    c.restore();
    c.save();
    c.globalAlpha = 1;
    c.beginPath();
    c.rect(x, y, width, height);
    c.clip();
  },

  tintaro_page_sprite__deps: ['$tintaroPage'],
  tintaro_page_sprite: function (id, x, y, w, h, r, g, b, a) {
    var p = tintaroPage, c = p.context;
    var image = p.images[id];
    if (!image) return;
    var source = r === 255 && g === 255 && b === 255 ? image : p.tint(id, r, g, b);
    c.globalAlpha = a / 255;
    if (w < 0 || h < 0) {
      c.save();
      c.translate(x, y);
      c.scale(w < 0 ? -1 : 1, h < 0 ? -1 : 1);
      c.drawImage(source, -Math.abs(w) / 2, -Math.abs(h) / 2, Math.abs(w), Math.abs(h));
      c.restore();
    } else {
      c.drawImage(source, x - w / 2, y - h / 2, w, h);
    }
  },

  tintaro_page_text__deps: ['$tintaroPage'],
  tintaro_page_text: function (textPtr, x, y, pixels, r, g, b, a, alignLeft) {
    var p = tintaroPage, c = p.context;
    var text = UTF8ToString(textPtr);
    c.globalAlpha = a / 255;
    c.fillStyle = 'rgb(' + r + ',' + g + ',' + b + ')';
    c.font = 'bold ' + pixels.toFixed(2) + 'px ' + p.font;
    c.textBaseline = 'middle';
    if (text.indexOf('\t') < 0) {
      c.textAlign = alignLeft ? 'left' : 'center';
      c.fillText(text, x, y);
      return;
    }
    var layout = p.tabs(text);
    var left = alignLeft ? x : x - layout.width / 2;
    c.textAlign = 'left';
    layout.pieces.forEach(function (piece, i) { if (piece) c.fillText(piece, left + layout.at[i], y); });
  },

  tintaro_page_measure_text__deps: ['$tintaroPage'],
  tintaro_page_measure_text: function (textPtr, pixels) {
    var p = tintaroPage, c = p.context;
    c.font = 'bold ' + pixels.toFixed(2) + 'px ' + p.font;
    return p.tabs(UTF8ToString(textPtr)).width;
  },

  tintaro_page_end__deps: ['$tintaroPage'],
  tintaro_page_end: function () {
    tintaroPage.context.restore();
    tintaroPage.context.globalAlpha = 1;
  },

  tintaro_page_load_sound__deps: ['$tintaroPage'],
  tintaro_page_load_sound: function (id, pathPtr) {
    var p = tintaroPage;
    var path = UTF8ToString(pathPtr);
    if (!p.audio) return;
    try {
      var bytes = FS.readFile(path);
      p.audio.decodeAudioData(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)).then(
        function (buffer) { p.sounds[id] = buffer; },
        function (e) { console.warn('tintaro: the sound ' + path + ' could not be decoded: ' + e); });
    } catch (e) {
      console.warn('tintaro: the sound ' + path + ' could not be read: ' + e);
    }
  },

  tintaro_page_play_sound__deps: ['$tintaroPage'],
  tintaro_page_play_sound: function (id, volume) {
    var p = tintaroPage;
    // Until a gesture unlocks it (or where the browser refuses sound) the game is silent.
    if (!p.audio || p.audio.state !== 'running' || !p.sounds[id]) return;
    var source = p.audio.createBufferSource();
    source.buffer = p.sounds[id];
    var gain = p.audio.createGain();
    gain.gain.value = Math.max(0, Math.min(1, volume));
    source.connect(gain);
    gain.connect(p.audio.destination);
    source.start();
  },

  tintaro_page_open: function (urlPtr) {
    // No opener: the opened page gets no handle on the game's page.
    window.open(UTF8ToString(urlPtr), '_blank', 'noopener,noreferrer');
  },

  tintaro_page_online: function () { return navigator.onLine === false ? 0 : 1; },

  tintaro_page_watch_history: function () {
    if (!window.history || !history.pushState) return;
    history.pushState({ tintaro: 'game' }, '');
    window.addEventListener('popstate', function () {
      // The back gesture took our entry away: put it back, so that the next one comes here too.
      history.pushState({ tintaro: 'game' }, '');
      Module['_tintaro_back']();
    });
  },

  tintaro_page_toggle_fullscreen: function () {
    var d = document;
    if (d.fullscreenElement) {
      d.exitFullscreen().catch(function () {});
    } else if (d.documentElement.requestFullscreen) {
      d.documentElement.requestFullscreen().catch(function (e) {
        console.warn('tintaro: fullscreen refused: ' + e);
      });
    }
  },
});
