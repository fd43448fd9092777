'use strict';
// The game's steps as a player takes them in the browser: objects found through the page's
// driver, touched by real touch events at their `screen` points; and the same steps on a native
// tintaro-driver, for races between the two.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const solver = process.env.BOARD_SOLVER ||
  path.join(process.env.TINTARO_BUILD_DIR || path.join(h.paths.source, 'build'), 'bin', 'board-solver');

// The cells to tap so that the board's inner block shows the target (tests/support's solver).
function solve(board, empty, target) {
  if (!fs.existsSync(solver)) throw new Error(solver + ' is not built; run scripts/build');
  const input = JSON.stringify({ board, empty, target });
  return JSON.parse(execFileSync(solver, { input, encoding: 'utf8' }));
}

// Fails with the command and the answer when a driver answers an error.
function checked(command, answer) {
  if (!answer.ok) throw new Error(JSON.stringify(command) + ' answered ' + JSON.stringify(answer));
  return answer;
}

// The driver's reading commands, the same for the page and the native game; `send` answers
// errors as exceptions.
class Player {
  constructor(sendLine) {
    this.sendLine = sendLine;
  }

  async send(command) {
    return checked(command, await this.sendLine(command));
  }

  async scene() {
    return (await this.send({ op: 'scene' })).scene;
  }

  async objects(query) {
    return (await this.send({ op: 'objects', ...query })).objects;
  }

  async state(of) {
    return (await this.send({ op: 'state', of })).state;
  }

  async prefs() {
    return (await this.send({ op: 'prefs' })).prefs;
  }

  async active(name) {
    const found = await this.objects({ name });
    return found.length > 0 && found[0].active === true;
  }
}

// The game in a browser page that plays on its own (no ?driver=1): reading commands only,
// every action a real touch.
class BrowserPlayer extends Player {
  constructor(page) {
    super((command) => page.driver(command));
    this.page = page;
  }

  // Waits for the game to be ready: storage loaded, home scene drawn.
  async ready(ms = 30000) {
    await this.page.waitFor('window.tintaroReady && window.tintaroReady.then(() => true)', ms, 'the game to start');
  }

  // Dismisses the first-start lesson with a touch, as a new player does, when it shows; resolves
  // with whether it showed.
  async dismissLesson() {
    if (!(await this.active('howToPlay'))) return false;
    await this.touchObject({ name: 'howToPlay' });
    await waitUntil(async () => !(await this.active('howToPlay')), 10000, 'the lesson to close');
    return true;
  }

  // Touches the first active object with that tag or name at its centre on the page.
  async touchObject(query) {
    const found = (await this.objects(query)).filter((o) => o.active);
    if (!found.length) throw new Error('nothing active to touch: ' + JSON.stringify(query));
    const [x, y] = found[0].screen;
    await this.page.tap(x, y);
  }

  async waitForScene(scene, ms = 15000) {
    await waitUntil(async () => (await this.scene()) === scene, ms, 'the scene ' + scene);
  }

  async waitForActive(name, ms = 15000) {
    await waitUntil(() => this.active(name), ms, name + ' to show');
  }
}

// Polls `condition` (async) until it holds; throws naming `what` after `ms`.
async function waitUntil(condition, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await h.sleep(30);
  }
}

// Touches the square at `point` (CSS px) and waits until the controller of class `of` has slid
// it, i.e. the empty cell is now at `cell`.
async function slide(player, of, [x, y], [row, column]) {
  await player.page.tap(x, y);
  await waitUntil(async () => {
    const game = await player.state(of);
    return game.nullIndexX === row && game.nullIndexY === column;
  }, 10000, 'the slide from ' + row + ',' + column);
}

// Solves the single-player board by touching squares next to the empty cell, one slide at a
// time, each awaited before the next; then touches the check button. The cells stay where they
// are while squares slide between them, so each cell's point on the page is read once.
async function solveSinglePlayer(player) {
  const game = await player.state('game');
  const squares = [];
  for (const name of game.squareList.flat()) squares.push((await player.objects({ name }))[0]);
  const colors = squares.map((square) => square.sprite);
  const cellPoints = squares.map((square) => square.screen);
  for (const [row, column] of solve(colors, [game.nullIndexX, game.nullIndexY], game.targetColors)) {
    await slide(player, 'game', cellPoints[row * game.size + column], [row, column]);
  }
  await player.touchObject({ tag: 'checkButton' });
}

// The native game: a tintaro-driver whose frames run only when asked.
class NativePlayer extends Player {
  constructor(driver) {
    super((command) => driver.send(command));
  }

  async tap(query) {
    await this.send({ op: 'tap', ...query });
  }
}

// Runs frames on the native players, with a short real pause for the network, until
// `condition` holds; throws naming `what` after `ms`.
async function pumpUntil(natives, condition, what, ms = 20000) {
  await waitUntil(async () => {
    for (const native of natives) await native.send({ op: 'step', frames: 2 });
    return condition();
  }, ms, what);
}

// The race board as a player sees it: colour names row after row (the empty cell ''), the
// empty cell, the target, and each cell's point (world units; on a page also CSS pixels).
async function readRaceBoard(player) {
  const game = await player.state('OnlineGame');
  const [holder] = await player.objects({ name: 'Board' });
  const squares = await player.objects({ children_of: 'Board' });
  const n = 5;
  const board = { colors: [], empty: [game.nullIndexX, game.nullIndexY], target: game.targetColors, worldPoints: [] };
  for (let r = 0; r < n; ++r) {
    for (let c = 0; c < n; ++c) {
      const [lx, ly] = game.position5[r][c];
      board.worldPoints.push([holder.position[0] + lx * holder.local_scale[0], holder.position[1] + ly * holder.local_scale[1]]);
      const square = squares.find((s) => Math.abs(s.local_position[0] - lx) < 1e-3 && Math.abs(s.local_position[1] - ly) < 1e-3);
      board.colors.push(square && typeof square.sprite === 'string' ? square.sprite : '');
    }
  }
  // Squares that carry `screen` give the page's map from world points to CSS pixels.
  const placed = squares.filter((s) => Array.isArray(s.screen));
  if (placed.length >= 2) {
    const [a, b] = [placed[0], placed.find((s) => s.position[0] !== placed[0].position[0] && s.position[1] !== placed[0].position[1])];
    const scaleX = (b.screen[0] - a.screen[0]) / (b.position[0] - a.position[0]);
    const scaleY = (b.screen[1] - a.screen[1]) / (b.position[1] - a.position[1]);
    board.screenPoints = board.worldPoints.map(([x, y]) =>
      [a.screen[0] + (x - a.position[0]) * scaleX, a.screen[1] + (y - a.position[1]) * scaleY]);
  }
  return board;
}

// Throws unless scripts/build-web has written the site.
function requireSite() {
  if (!fs.existsSync(path.join(h.paths.site, 'index.html')))
    throw new Error('the site is not built into ' + h.paths.site + ' (scripts/build-web)');
}

// A signed-in browser player and a signed-in native player on one server; `t.after(f)` is
// given what ends them.
async function raceSetUp(t) {
  requireSite();
  const server = await h.startTreedb({ webRoot: h.paths.site });
  t.after(() => server.stop());
  const browser = await h.launchBrowser();
  t.after(() => browser.close());
  const driver = await h.startDriver({ databaseUrl: server.url, seed: 7 });
  t.after(() => driver.stop());
  const page = await browser.newPage();
  const web = new BrowserPlayer(page);
  const native = new NativePlayer(driver);
  await page.goto(server.url + '/');
  await web.ready();
  await web.dismissLesson();
  await native.send({ op: 'load', scene: 'homeScene' });
  await pumpUntil([native], async () => (await native.prefs()).id && (await web.prefs()).id, 'both players to sign in');
  return { server, page, web, native };
}

// The native game opens a match; the browser's touch on "Online race" joins it. Resolves with
// the milliseconds from that touch until both race boards are set up.
async function joinFromTheBrowser({ web, native }) {
  await native.tap({ tag: 'onlineGame' });
  let key = '';
  await pumpUntil([native], async () => (key = (await native.state('DBManager')).searchKey || ''), 'the native match');
  const started = Date.now();
  await web.touchObject({ tag: 'onlineGame' });
  const playing = async (player) => (await player.scene()) === 'onlineGameScene' &&
    (await player.state('OnlineGame')).isPlaying === true;
  await pumpUntil([native], async () => (await playing(native)) && playing(web), 'both race boards');
  return { key, joinMs: Date.now() - started };
}

module.exports = {
  requireSite, raceSetUp, joinFromTheBrowser, BrowserPlayer, NativePlayer, solve, solveSinglePlayer, readRaceBoard, slide, pumpUntil, waitUntil, checked,
};
