'use strict';
// The web build's speed in headless Chromium on loopback (run by hand: bench/web/run):
//   size   bytes transferred for a first visit (gzip) and the site's size on disk
//   start  navigation to the first drawn frame, cold and from the service worker's cache
//   frame  script time per frame (the game's requestAnimationFrame callbacks) during play
//   race   the joiner's touch on "Online race" until both boards are set up, browser vs native
// Prints one line per figure; `node web_bench.js [size|start|frame|race]...` picks some.

const fs = require('node:fs');
const path = require('node:path');
const h = require('../../tests/browser/harness');
const { BrowserPlayer, raceSetUp, joinFromTheBrowser, requireSite } = require('../../tests/browser/game');

const rounds = Number(process.env.BENCH_ROUNDS || 5);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function report(name, values, unit) {
  const shown = values.map((v) => (unit === 'ms' ? v.toFixed(1) : String(v))).join(' ');
  console.log(name.padEnd(44) + ' median ' + (unit === 'ms' ? median(values).toFixed(1) : median(values)) + ' ' + unit +
    '   (' + shown + ')');
}

// Marks the moment the game says it is ready (its first frame drawn), before the page's scripts run.
const readyProbe = `
  Object.defineProperty(window, 'tintaroReady', {
    configurable: true,
    get() { return this.__tintaroReady; },
    set(promise) {
      this.__tintaroReady = promise;
      promise.then(() => { window.__readyAt = performance.now(); });
    },
  });`;

// Times every requestAnimationFrame callback: the game's whole script work of a frame.
const frameProbe = `
  window.__frameTimes = [];
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request((time) => {
    const start = performance.now();
    try { callback(time); } finally { window.__frameTimes.push(performance.now() - start); }
  });`;

async function withSite(run) {
  const server = await h.startTreedb({ webRoot: h.paths.site });
  try {
    return await run(server);
  } finally {
    await server.stop();
  }
}

async function size() {
  await withSite(async (server) => {
    const browser = await h.launchBrowser();
    try {
      const page = await browser.newPage();
      let transferred = 0;
      let requests = 0;
      page.client.Network.loadingFinished(({ encodedDataLength }) => {
        transferred += encodedDataLength;
        requests += 1;
      });
      await page.goto(server.url + '/');
      await new BrowserPlayer(page).ready();
      // The service worker fetches the shell once more for its cache; that is the second half.
      await page.waitFor('navigator.serviceWorker.ready.then(() => true)', 20000);
      await h.sleep(2000);
      console.log('first visit: transferred (gzip, page requests)'.padEnd(44) + ' ' + (transferred / 1048576).toFixed(2) +
        ' MiB in ' + requests + ' requests');
    } finally {
      await browser.close();
    }
    let onDisk = 0;
    const walk = (dir) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const file = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(file);
        else onDisk += fs.statSync(file).size;
      }
    };
    walk(h.paths.site);
    console.log('site on disk (uncompressed)'.padEnd(44) + ' ' + (onDisk / 1048576).toFixed(2) + ' MiB');
  });
}

async function start() {
  await withSite(async (server) => {
    const cold = [];
    const coldPaint = [];
    for (let i = 0; i < rounds; ++i) {
      const browser = await h.launchBrowser();  // a fresh profile: nothing cached
      try {
        const page = await browser.newPage();
        await page.client.Page.addScriptToEvaluateOnNewDocument({ source: readyProbe });
        await page.goto(server.url + '/');
        cold.push(await page.waitFor('window.__readyAt', 30000));
        coldPaint.push(await page.evaluate(
          'performance.getEntriesByName("first-contentful-paint")[0]?.startTime || 0'));
      } finally {
        await browser.close();
      }
    }
    report('navigation to first frame, cold', cold, 'ms');
    report('first contentful paint, cold', coldPaint, 'ms');

    const browser = await h.launchBrowser();
    try {
      const page = await browser.newPage();
      await page.client.Page.addScriptToEvaluateOnNewDocument({ source: readyProbe });
      await page.goto(server.url + '/');
      await page.waitFor('navigator.serviceWorker.ready.then(() => navigator.serviceWorker.controller !== null)', 20000);
      const warm = [];
      for (let i = 0; i < rounds; ++i) {
        await page.reload();
        warm.push(await page.waitFor('window.__readyAt', 30000));
        if (!(await page.evaluate('performance.getEntriesByType("navigation")[0].workerStart > 0')))
          throw new Error('the reload did not come from the service worker');
      }
      report('navigation to first frame, service worker', warm, 'ms');
    } finally {
      await browser.close();
    }
  });
}

async function frame() {
  await withSite(async (server) => {
    const browser = await h.launchBrowser();
    try {
      const page = await browser.newPage();
      await page.client.Page.addScriptToEvaluateOnNewDocument({ source: frameProbe });
      const player = new BrowserPlayer(page);
      await page.goto(server.url + '/');
      await player.ready();
      await player.touchObject({ tag: 'repeat' });
      await player.waitForScene('game1');
      await page.evaluate('window.__frameTimes = []');
      // Play: squares slide while the frames are timed; whatever the slide, the frame's work is the same.
      const game = await player.state('game');
      const squares = await player.objects({ children_of: game.background });
      const start = Date.now();
      while (Date.now() - start < 5000) {
        const square = squares[Math.floor(Math.random() * squares.length)];
        if (Array.isArray(square.screen)) await page.tap(square.screen[0], square.screen[1]);
        await h.sleep(100);
      }
      const times = await page.evaluate('window.__frameTimes');
      const sorted = [...times].sort((a, b) => a - b);
      const mean = times.reduce((a, b) => a + b, 0) / times.length;
      console.log('script time per frame during play'.padEnd(44) + ' mean ' + mean.toFixed(3) + ' ms, median ' +
        sorted[Math.floor(sorted.length / 2)].toFixed(3) + ' ms, p95 ' + sorted[Math.floor(sorted.length * 0.95)].toFixed(3) +
        ' ms over ' + times.length + ' frames');
    } finally {
      await browser.close();
    }
  });
}

async function race() {
  const times = [];
  for (let i = 0; i < rounds; ++i) {
    const cleanups = [];
    try {
      const players = await raceSetUp({ after: (f) => cleanups.push(f) });
      times.push((await joinFromTheBrowser(players)).joinMs);
    } finally {
      for (const cleanup of cleanups.reverse()) await cleanup();
    }
  }
  report('race: joiner tap to both boards (browser joins native)', times, 'ms');
}

const all = { size, start, frame, race };
(async () => {
  requireSite();
  const chosen = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(all);
  for (const name of chosen) {
    if (!all[name]) throw new Error('unknown benchmark ' + name + '; choose from ' + Object.keys(all).join(', '));
    await all[name]();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
