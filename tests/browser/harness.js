'use strict';
// What every browser test shares: a real treedb-server, Debian's Chromium in headless mode
// driven over the DevTools protocol, a phone-sized page with real touch events, and a native
// tintaro-driver to race against.
//
//   const h = require('./harness');
//   const server = await h.startTreedb({ webRoot: h.paths.site });
//   const browser = await h.launchBrowser();
//   const page = await browser.newPage();         // 390 x 844 CSS px, DPR 3, touch
//   await page.goto(server.url + '/');
//   await page.tap(100, 200);
//   await browser.close(); await server.stop();

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

let CDP;
let PNG;
try {
  CDP = require('chrome-remote-interface');
  ({ PNG } = require('pngjs'));
} catch (error) {
  throw new Error('the browser tests need their npm packages: run tests/browser/install (' + error.message + ')');
}

const sourceDir = path.resolve(__dirname, '..', '..');
const buildDir = process.env.TINTARO_BUILD_DIR || path.join(sourceDir, 'build');

// Where the pieces are; CTest passes the built programs' paths, a hand run finds them in build/.
const paths = {
  source: sourceDir,
  content: path.join(sourceDir, 'content'),
  treedbServer: process.env.TREEDB_SERVER || path.join(buildDir, 'bin', 'treedb-server'),
  driver: process.env.TINTARO_DRIVER || path.join(buildDir, 'bin', 'tintaro-driver'),
  site: process.env.TINTARO_WEB_SITE || path.join(process.env.TINTARO_WEB_BUILD_DIR || path.join(sourceDir, 'build-web'), 'site'),
  artifacts: process.env.TINTARO_TEST_ARTIFACTS || path.join(os.tmpdir(), 'tintaro-browser-tests'),
};

const phone = { width: 390, height: 844, deviceScaleFactor: 3 };

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'tintaro-' + name + '-'));
}

// Resolves with the first line of `stream` that `match` accepts; rejects when the process
// exits first or after `ms`, with what it wrote so far.
function waitForLine(child, stream, match, ms, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const lines = readline.createInterface({ input: stream });
    const timer = setTimeout(() => finish(new Error(what + ' did not start within ' + ms + ' ms:\n' + seen)), ms);
    const onExit = (code) => finish(new Error(what + ' exited (' + code + ') before it was ready:\n' + seen));
    function finish(error, value) {
      clearTimeout(timer);
      child.off('exit', onExit);
      lines.close();
      if (error) reject(error);
      else resolve(value);
    }
    lines.on('line', (line) => {
      seen += line + '\n';
      const found = match(line);
      if (found) finish(null, found);
    });
    child.on('exit', onExit);
  });
}

function stopProcess(child, ms = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// Waits are generous: on a loaded machine a frame of the page can take a tenth of a second.

// A real treedb-server on a free port with the game's rules and seed, a fresh data folder and
// an operator token of its own. `webRoot` serves a site beside the database.
async function startTreedb({ webRoot, extraArgs = [], dataDir } = {}) {
  if (!fs.existsSync(paths.treedbServer)) throw new Error(paths.treedbServer + ' is not built; run scripts/build');
  const data = dataDir || tempDir('treedb');
  const token = crypto.randomBytes(16).toString('hex');
  const args = ['--data', data, '--port', '0', '--rules', path.join(paths.content, 'db', 'rules.json'),
    '--seed', path.join(paths.content, 'db', 'seed.json'), '--rate-limit', '100000'];
  if (webRoot) args.push('--web-root', webRoot);
  args.push(...extraArgs);
  const child = spawn(paths.treedbServer, args, {
    env: { ...process.env, TREEDB_OPERATOR_TOKEN: token },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  let url;
  try {
    url = await waitForLine(child, child.stdout, (line) => (line.match(/listening on (http:\/\/\S+)/) || [])[1],
      10000, 'treedb-server');
  } catch (error) {
    child.kill('SIGKILL');
    throw new Error(error.message + log);
  }
  return {
    url, token, dataDir: data, process: child,
    port: Number(url.slice(url.lastIndexOf(':') + 1)),
    log: () => log,
    // Stops the server; the data folder stays when `keepData` (for a restart on it).
    async stop({ keepData = false } = {}) {
      await stopProcess(child);
      if (!keepData && !dataDir) fs.rmSync(data, { recursive: true, force: true });
    },
  };
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch (notFound) {
      // try the next name
    }
  }
  throw new Error('no chromium on PATH (scripts/setup installs Debian\'s; $CHROMIUM names another)');
}

// Debian's Chromium, headless, with a fresh profile. The network flags keep it from calling
// home: this machine's network is closed, and every refused connection would slow it down.
async function launchBrowser({ extraArgs = [] } = {}) {
  const profile = tempDir('chromium');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-features=Translate,MediaRouter', '--mute-audio', '--user-data-dir=' + profile,
    '--remote-debugging-port=0', '--remote-debugging-address=127.0.0.1', ...extraArgs];
  // Chromium refuses to start as root with its sandbox; a normal user keeps the sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  args.push('about:blank');
  // Its own process group, so that closing it also ends the helpers it started.
  const child = spawn(findChromium(), args, { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  const port = await waitForLine(child, child.stderr,
    (line) => (line.match(/DevTools listening on ws:\/\/[^:]+:(\d+)\//) || [])[1], 60000, 'chromium');
  const pages = [];
  return {
    port: Number(port),
    process: child,
    // A new tab; phone-sized unless `desktop`.
    async newPage({ desktop = false } = {}) {
      const target = await CDP.New({ port, url: 'about:blank' });
      const client = await CDP({ port, target });
      const page = new Page(client, target, port);
      await page.init(!desktop);
      pages.push(page);
      return page;
    },
    // Asks the browser to quit, then ends whatever of its group is left, then removes the profile.
    async close() {
      try {
        const client = await CDP({ port, target: (await CDP.Version({ port })).webSocketDebuggerUrl });
        await withTimeout(client.Browser.close(), 3000, 'the browser to close').catch(() => {});
        await client.close().catch(() => {});
      } catch (gone) {
        // the browser already went
      }
      for (const page of pages) await page.client.close().catch(() => {});
      await stopProcess(child);
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch (noneLeft) {
        // the whole group has gone
      }
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

class Page {
  constructor(client, target, port) {
    this.client = client;
    this.target = target;
    this.port = port;
    this.console = [];  // "log: text" lines, uncaught errors as "exception: text"
  }

  async init(asPhone) {
    const { Page: page, Runtime, Network, Emulation } = this.client;
    Runtime.consoleAPICalled(({ type, args }) => {
      this.console.push(type + ': ' + args.map((a) => (a.value !== undefined ? String(a.value) : a.description)).join(' '));
    });
    Runtime.exceptionThrown(({ exceptionDetails }) => {
      const detail = exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text;
      this.console.push('exception: ' + detail);
    });
    await Promise.all([page.enable(), Runtime.enable(), Network.enable()]);
    if (!asPhone) return;
    await Emulation.setDeviceMetricsOverride({ ...phone, mobile: true });
    await Emulation.setTouchEmulationEnabled({ enabled: true, maxTouchPoints: 5 });
    await Emulation.setUserAgentOverride({
      userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
        'Chrome/120.0 Mobile Safari/537.36',
      platform: 'Linux armv8l',
    });
  }

  // Opens `url` and waits for its load event.
  async goto(url, ms = 60000) {
    const loaded = this.client.Page.loadEventFired();
    const { errorText } = await this.client.Page.navigate({ url });
    if (errorText) throw new Error('cannot open ' + url + ': ' + errorText);
    await withTimeout(loaded, ms, 'the load of ' + url);
  }

  async reload(ms = 60000) {
    const loaded = this.client.Page.loadEventFired();
    await this.client.Page.reload({ ignoreCache: false });
    await withTimeout(loaded, ms, 'the reload');
  }

  // The value of a JavaScript expression in the page (promises awaited); throws the page's
  // exception.
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.client.Runtime.evaluate({
      expression, awaitPromise: true, returnByValue: true,
    });
    if (exceptionDetails) {
      const detail = exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text;
      throw new Error('in the page: ' + detail);
    }
    return result.value;
  }

  // Waits until `expression` is truthy in the page and returns its value.
  async waitFor(expression, ms = 30000, what = expression) {
    const deadline = Date.now() + ms;
    for (;;) {
      let value;
      try {
        value = await this.evaluate(expression);
      } catch (notYet) {
        value = undefined;  // the page may be between documents
      }
      if (value) return value;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + what + '\nconsole:\n' + this.console.join('\n'));
      await sleep(50);
    }
  }

  // One driver command through the page's window.tintaroDriver; the answer parsed.
  async driver(command) {
    const line = JSON.stringify(command);
    const answer = await this.evaluate('window.tintaroDriver(' + JSON.stringify(line) + ')');
    return JSON.parse(answer);
  }

  // A touch event with these points (CSS px of the viewport): type is touchStart, touchMove,
  // touchEnd or touchCancel; touchEnd and touchCancel list the points still down.
  async touch(type, points) {
    await this.client.Input.dispatchTouchEvent({
      type,
      touchPoints: points.map((p, i) => ({ x: p.x, y: p.y, id: p.id === undefined ? i : p.id, radiusX: 4, radiusY: 4, force: 1 })),
    });
  }

  // A finger put down at (x, y) and lifted, as on a phone.
  async tap(x, y, holdMs = 30) {
    await this.touch('touchStart', [{ x, y }]);
    await sleep(holdMs);
    await this.touch('touchEnd', []);
  }

  // A PNG of the viewport at the device's pixels; written to `file` when given.
  async screenshot(file) {
    const { data } = await this.client.Page.captureScreenshot({ format: 'png' });
    const png = Buffer.from(data, 'base64');
    if (file) {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, png);
    }
    return png;
  }

  // Cuts the page's network (navigator.onLine false, every request of the page fails) or
  // gives it back. Requests that the service worker answers from its cache still succeed.
  async setOffline(offline) {
    await this.client.Network.emulateNetworkConditions({
      offline, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
    });
  }

  async close() {
    await this.client.close();
    await CDP.Close({ port: this.port, id: this.target.id }).catch(() => {});
  }
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((resolve, reject) => { timer = setTimeout(() => reject(new Error('timed out: ' + what)), ms); }),
  ]);
}

// A native tintaro-driver with its own data folder: send() writes one command line and
// resolves with its answer, parsed.
async function startDriver({ databaseUrl, seed = 1, extraArgs = [] } = {}) {
  if (!fs.existsSync(paths.driver)) throw new Error(paths.driver + ' is not built; run scripts/build');
  const data = tempDir('driver');
  const args = ['--data-dir', data, '--seed', String(seed), ...extraArgs];
  if (databaseUrl) args.push('--db', databaseUrl);
  const child = spawn(paths.driver, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const next = waiting.shift();
    if (next) next.resolve(line);
  });
  child.on('exit', (code) => {
    for (const next of waiting.splice(0)) next.reject(new Error('tintaro-driver exited (' + code + '): ' + errors));
  });
  return {
    process: child,
    dataDir: data,
    async send(command) {
      const line = await new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(JSON.stringify(command) + '\n');
      });
      return JSON.parse(line);
    },
    async stop() {
      child.stdin.end();
      await stopProcess(child);
      fs.rmSync(data, { recursive: true, force: true });
    },
  };
}

// How many distinct colours a screenshot holds, each channel rounded to 32 levels so that
// anti-aliased edges do not count as colours of their own.
function countColors(png) {
  const { data } = PNG.sync.read(png);
  const seen = new Set();
  for (let i = 0; i < data.length; i += 4) seen.add(((data[i] >> 3) << 10) | ((data[i + 1] >> 3) << 5) | (data[i + 2] >> 3));
  return seen.size;
}

// The colour [r, g, b] of a PNG (a screenshot or a content image) at pixel (x, y).
function pixel(png, x, y) {
  const image = PNG.sync.read(png);
  const i = (Math.round(y) * image.width + Math.round(x)) * 4;
  return [image.data[i], image.data[i + 1], image.data[i + 2]];
}

module.exports = {
  paths, phone, sleep, tempDir, startTreedb, launchBrowser, startDriver, countColors, pixel, withTimeout,
};
