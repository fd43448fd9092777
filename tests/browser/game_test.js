'use strict';
// The web build on a phone-sized page served by treedb-server, played with real touches: it
// draws, level 0 is won, progress and preferences survive a reload, and with the network cut
// the single-player game still starts from the service worker's cache.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');
const { BrowserPlayer, requireSite, solveSinglePlayer } = require('./game');

test('the game in a phone\'s browser', async (t) => {
  requireSite();
  const server = await h.startTreedb({ webRoot: h.paths.site });
  t.after(() => server.stop());
  const browser = await h.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage();
  const player = new BrowserPlayer(page);
  await page.goto(server.url + '/');
  await player.ready();

  await t.test('the page loads and draws the home scene', async () => {
    assert.equal(await player.scene(), 'homeScene');
    await page.waitFor('document.querySelector("canvas") !== null');
    const png = await page.screenshot(path.join(h.paths.artifacts, 'home.png'));
    assert.ok(h.countColors(png) >= 100, 'a drawn scene, not a blank page');
    assert.deepEqual(page.console.filter((line) => line.startsWith('exception')), []);
  });

  let prefsAfterWin;
  await t.test('level 0 is won by touches at the objects\' points', async () => {
    await player.touchObject({ tag: 'repeat' });
    await player.waitForScene('game1');
    assert.equal((await player.state('game')).level, 0);
    await solveSinglePlayer(player);
    await player.waitForActive('SuccessScreen');
    assert.equal((await player.objects({ name: 'SuccessText' }))[0].text, 'Level Up!');
    await page.screenshot(path.join(h.paths.artifacts, 'level-0-won.png'));
    prefsAfterWin = await player.prefs();
    assert.ok(prefsAfterWin.id, 'the player has an id');
  });

  await t.test('after a reload the progress and the preferences are still there', async () => {
    await page.reload();
    await player.ready();
    assert.deepEqual(await player.prefs(), prefsAfterWin);
    await player.touchObject({ tag: 'repeat' });
    await player.waitForScene('game1');
    assert.equal((await player.state('game')).level, 1, 'play goes on at the next level');
  });

  await t.test('with the network cut the single-player game starts from the service worker', async () => {
    await page.waitFor('navigator.serviceWorker.ready.then(() => navigator.serviceWorker.controller !== null)',
      15000, 'the service worker to control the page');
    await server.stop({ keepData: true });
    await page.setOffline(true);
    await page.reload();
    await player.ready();
    assert.equal(await player.scene(), 'homeScene');
    assert.equal(await page.evaluate('navigator.onLine'), false);
    assert.ok(await page.evaluate('performance.getEntriesByType("navigation")[0].workerStart > 0'),
      'the page came from the service worker');
    await player.touchObject({ tag: 'repeat' });
    await player.waitForScene('game1');
    assert.equal((await player.state('game')).level, 1);
    const png = await page.screenshot(path.join(h.paths.artifacts, 'offline-game.png'));
    assert.ok(h.countColors(png) >= 100);
  });
});
