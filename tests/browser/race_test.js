'use strict';
// A race between the game in a phone's browser and the native game (tintaro-driver) through one
// treedb-server: the native game opens a match, the browser joins it by a touch, both show the
// same board, and the browser's check decides both. (Winning by touches is the single-player
// test's; here two slides put the empty cell inside the inner block, which never matches, so the
// browser's check loses the race and the native game wins it.)

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');
const { raceSetUp, joinFromTheBrowser, readRaceBoard, slide, pumpUntil } = require('./game');

test('a race between the browser and the native game', async (t) => {
  const players = await raceSetUp(t);
  const { web, native, page } = players;
  const { key, joinMs } = await joinFromTheBrowser(players);
  t.diagnostic('joiner tap to both boards: ' + joinMs + ' ms');
  assert.equal((await web.state('DBManager')).searchKey, key, 'the browser joined the native match');

  const webBoard = await readRaceBoard(web);
  const nativeBoard = await readRaceBoard(native);
  assert.deepEqual(webBoard.colors, nativeBoard.colors, 'the same board on both');
  assert.deepEqual(webBoard.target, nativeBoard.target);
  await page.screenshot(path.join(h.paths.artifacts, 'race.png'));

  assert.deepEqual(webBoard.empty, [4, 4], 'the race starts with the empty cell in the corner');
  for (const [row, column] of [[3, 4], [3, 3]]) await slide(web, 'OnlineGame', webBoard.screenPoints[row * 5 + column], [row, column]);
  await web.touchObject({ tag: 'checkButtonOnlineGame' });
  await pumpUntil([native], async () => (await web.active('FinishPanel')) && native.active('FinishPanel'), 'both results');
  const text = async (player, name) => (await player.objects({ name }))[0].text;
  assert.equal(await text(web, 'FinishHeadline'), 'OOPS!\nYou Lose!');
  assert.equal(await text(native, 'FinishHeadline'), 'WOW!\nYou Win!');
  assert.equal(await text(native, 'FinishSubLine'), 'Opponent Lost');
  assert.equal((await native.prefs()).winCount, 1);
  await page.screenshot(path.join(h.paths.artifacts, 'race-decided.png'));
});
