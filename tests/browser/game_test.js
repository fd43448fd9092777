'use strict';
// The web build on a phone-sized page served by treedb-server, played with real touches: it
// draws, level 0 is won, progress and preferences survive a reload, and with the network cut
// the single-player game still starts from the service worker's cache.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');
const fs = require('node:fs');
const { BrowserPlayer, requireSite, solveSinglePlayer } = require('./game');

// The banner stands in a strip above the play area, drawn there, covering none of the scene:
// its page rectangle ends where the world's top edge (y 5) is on the page, and the page shows
// the banner's own image there (at a plain patch of it, 1.79 units right of its centre and 0.35
// below, pixel 460, 80 of the image).
async function assertBannerBesideTheBoard(player, page) {
  const [banner] = await player.objects({ name: 'HouseAdBanner' });
  const names = (await player.state('game')).squareList.flat();
  const [a] = await player.objects({ name: names[0] });
  const [b] = await player.objects({ name: names[names.length - 1] });
  const cssPerUnit = (b.screen[1] - a.screen[1]) / (a.position[1] - b.position[1]);
  const worldTop = a.screen[1] - (5 - a.position[1]) * cssPerUnit;
  const bottom = banner.screen[1] + 0.45 * cssPerUnit, top = banner.screen[1] - 0.45 * cssPerUnit;
  assert.ok(bottom <= worldTop + 0.5, `the banner (to ${bottom} px) ends above the play area (from ${worldTop} px)`);
  assert.ok(top >= -0.5, `the banner (from ${top} px) is on the page`);
  const shot = await page.screenshot(path.join(h.paths.artifacts, 'game-banner.png'));
  const ratio = h.phone.deviceScaleFactor;
  const drawn = h.pixel(shot, (banner.screen[0] + 1.79 * cssPerUnit) * ratio, (banner.screen[1] + 0.35 * cssPerUnit) * ratio);
  const own = h.pixel(fs.readFileSync(path.join(h.paths.content, 'ads', 'banner.png')), 460, 80);
  for (let i = 0; i < 3; ++i) assert.ok(Math.abs(drawn[i] - own[i]) < 40, `banner drawn ${drawn}, its image ${own}`);
}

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

  await t.test('the page loads and draws the home scene, with the lesson on the first start', async () => {
    assert.equal(await player.scene(), 'homeScene');
    await page.waitFor('document.querySelector("canvas") !== null');
    assert.ok(await player.active('howToPlay'), 'a new player meets the lesson');
    await page.screenshot(path.join(h.paths.artifacts, 'how-to-play.png'));
    assert.ok(await player.dismissLesson());
    assert.equal((await player.prefs()).howToPlaySeen, 1);
    const png = await page.screenshot(path.join(h.paths.artifacts, 'home.png'));
    assert.ok(h.countColors(png) >= 100, 'a drawn scene, not a blank page');
    assert.deepEqual(page.console.filter((line) => line.startsWith('exception')), []);
  });

  let prefsAfterWin;
  await t.test('level 0 is won by touches at the objects\' points', async () => {
    await player.touchObject({ tag: 'repeat' });
    await player.waitForScene('game1');
    assert.equal((await player.state('game')).level, 0);
    await player.waitForActive('HouseAdBanner');
    await assertBannerBesideTheBoard(player, page);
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
    assert.equal(await player.active('howToPlay'), false, 'the lesson shows once');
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
