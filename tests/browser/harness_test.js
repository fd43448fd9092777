'use strict';
// The harness on a page of its own: treedb-server serves it, touches arrive as a phone's,
// screenshots show what is drawn, and a page on another origin reaches the database through
// the cross-origin answers.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const fixture = path.join(__dirname, 'fixture');

test('the harness on a fixture page', async (t) => {
  const site = await h.startTreedb({ webRoot: fixture });
  t.after(() => site.stop());
  const browser = await h.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage();
  await page.goto(site.url + '/');

  await t.test('a phone-sized viewport with touch', async () => {
    const screen = await page.evaluate('({w: innerWidth, h: innerHeight, dpr: devicePixelRatio, touch: navigator.maxTouchPoints})');
    assert.deepEqual(screen, { w: h.phone.width, h: h.phone.height, dpr: h.phone.deviceScaleFactor, touch: 5 });
  });

  await t.test('the wasm module loads as application/wasm', async () => {
    assert.equal(await page.evaluate('window.wasmLoaded'), true);
  });

  await t.test('real touch events reach the page at CSS pixels', async () => {
    await page.tap(120, 300);
    const touches = await page.waitFor('window.touches.length >= 2 && window.touches');
    assert.deepEqual(touches.map((e) => [e.type, Math.round(e.x), Math.round(e.y)]),
      [['touchstart', 120, 300], ['touchend', 120, 300]]);
  });

  await t.test('a screenshot at device pixels with the page\'s colours', async () => {
    const png = await page.screenshot(path.join(h.paths.artifacts, 'fixture.png'));
    assert.equal(png.readUInt32BE(16), h.phone.width * h.phone.deviceScaleFactor);
    assert.ok(h.countColors(png) >= 8, 'eight colours drawn');
  });

  await t.test('the database beside the site, and a conditional write', async () => {
    const result = await page.evaluate('window.raiseCount(location.origin)');
    assert.equal(result.status, 200);
    assert.equal(result.value, '1');
  });

  await t.test('a page from another origin reaches a database that allows it', async () => {
    const db = await h.startTreedb({ extraArgs: ['--allow-origin', site.url] });
    t.after(() => db.stop());
    const result = await page.evaluate('window.raiseCount(' + JSON.stringify(db.url) + ')');
    assert.match(result.tag, /^"[0-9a-f]{16}"$/, 'the tag is exposed to the page');
    assert.equal(result.status, 200);
    const refused = await h.startTreedb();
    t.after(() => refused.stop());
    await assert.rejects(page.evaluate('window.raiseCount(' + JSON.stringify(refused.url) + ')'), /Failed to fetch/);
  });

  await t.test('a cut network fails the page\'s requests', async () => {
    await page.setOffline(true);
    assert.equal(await page.evaluate('navigator.onLine'), false);
    await assert.rejects(page.evaluate('fetch("/Games/count.json")'), /Failed to fetch/);
    await page.setOffline(false);
    assert.equal(await page.evaluate('fetch("/Games/count.json").then((r) => r.status)'), 200);
  });
});
