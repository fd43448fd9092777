'use strict';
// The operator console in a real browser against a real treedb-server: signing in, refusals
// that store nothing, a notification and a promotion that a headless game on the home scene
// receives, paging through a node of 10,000 children, and a server that stops mid-use.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const consoleDir = path.join(__dirname, '..', '..', 'treedb', 'console');

// Reads a path on the server as the operator, outside the browser.
async function read(site, keysPath) {
  const answer = await fetch(site.url + keysPath + '.json', { headers: { Authorization: 'Bearer ' + site.token } });
  return answer.json();
}

// Sets a form field the way typing does, so the page's input handlers run.
function type(id, text) {
  return `(() => { const e = document.getElementById(${JSON.stringify(id)});
    e.value = ${JSON.stringify(text)}; e.dispatchEvent(new Event('input', {bubbles: true})); return true; })()`;
}
const submit = (formId) => `(document.getElementById(${JSON.stringify(formId)}).requestSubmit(), true)`;
const text = (id) => `document.getElementById(${JSON.stringify(id)}).textContent`;

test('the operator console', async (t) => {
  const site = await h.startTreedb({ extraArgs: ['--console', consoleDir] });
  t.after(() => site.stop());
  const browser = await h.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage({ desktop: true });

  await t.test('is served with a strict content security policy', async () => {
    const answer = await fetch(site.url + '/console/');
    assert.equal(answer.status, 200);
    const policy = answer.headers.get('content-security-policy');
    assert.match(policy, /default-src 'none'/);
    assert.match(policy, /script-src 'self'/);
    assert.match(policy, /frame-ancestors 'none'/);
  });

  await page.goto(site.url + '/console/');

  await t.test('a wrong token is refused and not kept', async () => {
    await page.evaluate(type('token', 'not-the-token'));
    await page.evaluate(submit('sign-in-form'));
    const message = await page.waitFor(`${text('sign-in-message')}.includes('not valid') && ${text('sign-in-message')}`);
    assert.match(message, /operator token is not valid/);
    assert.equal(await page.evaluate("sessionStorage.getItem('treedbOperatorToken')"), null);
    assert.equal(await page.evaluate("document.getElementById('work').hidden"), true);
  });

  await t.test('the right token signs in, kept in the tab only', async () => {
    await page.evaluate(type('token', site.token));
    await page.evaluate(submit('sign-in-form'));
    await page.waitFor("!document.getElementById('work').hidden");
    assert.equal(await page.evaluate("sessionStorage.getItem('treedbOperatorToken')"), site.token);
    assert.equal(await page.evaluate('document.cookie'), '');
    assert.ok(!(await page.evaluate('location.href')).includes(site.token));
    assert.ok(!(await page.evaluate('localStorage.length')));
    // The live counts come from the metrics.
    await page.waitFor(`/^[0-9]+$/.test(${text('count-connections')})`);
    assert.equal(await page.evaluate(text('count-waiting')), '0');
  });

  await t.test('bad notifications and promotions are refused and store nothing', async () => {
    const before = await read(site, '/');
    const cases = [
      ['notify', '', /needs some text/],
      ['notify', '   ', /needs some text/],
      ['notify', 'x'.repeat(10000), /at most 500 characters \(this one has 10000\)/],
      ['promote', ['Tile Rush', 'javascript:alert(1)'], /http:\/\/, https:\/\/ or market:\/\//],
      ['promote', ['Tile Rush', 'ftp://example.com/game'], /http:\/\/, https:\/\/ or market:\/\//],
      ['promote', ['Tile Rush', 'https://example.com/a b'], /without spaces/],
      ['promote', ['', 'https://example.com'], /needs a name/],
    ];
    for (const [form, input, expected] of cases) {
      if (form === 'notify') {
        await page.evaluate(type('notify-text', input));
      } else {
        await page.evaluate(type('promote-name', input[0]));
        await page.evaluate(type('promote-link', input[1]));
      }
      await page.evaluate(`(document.getElementById('${form}-message').textContent = '', true)`);
      await page.evaluate(submit(form + '-form'));
      const message = await page.waitFor(`${text(form + '-message')} !== '' && ${text(form + '-message')}`);
      assert.match(message, expected, JSON.stringify(input).slice(0, 60));
    }
    assert.deepEqual(await read(site, '/'), before);
  });

  await t.test('a published notification reaches a game on the home scene', async () => {
    const words = 'Double stars this weekend';
    await page.evaluate(type('notify-text', words));
    assert.equal(await page.evaluate(text('notify-preview-title')), words);
    await page.evaluate(submit('notify-form'));
    const message = await page.waitFor(`${text('notify-message')}.startsWith('Published') && ${text('notify-message')}`);
    assert.match(message, /notification 1; Notifications\/count is now 1/);
    assert.deepEqual(await read(site, '/Notifications'), { 1: words, count: 1 });
    await page.waitFor(`document.querySelector('#notifications li')?.textContent === ${JSON.stringify(words)}`);

    const driver = await h.startDriver({ databaseUrl: site.url });
    t.after(() => driver.stop());
    await driver.send({ op: 'load', scene: 'homeScene' });
    const shown = await driver.send({ op: 'wait', frames_max: 1200, dt: 1 / 60, until: { log: 'notification: ' + words } });
    assert.equal(shown.held, true, JSON.stringify(shown));
  });

  await t.test('a promotion set in the console shows on the home scene', async () => {
    await page.evaluate(type('promote-name', 'Tile Rush'));
    await page.evaluate(type('promote-link', 'market://details?id=example.tilerush'));
    await page.evaluate(submit('promote-form'));
    await page.waitFor(`${text('promote-message')}.includes('Tile Rush')`);
    assert.deepEqual(await read(site, '/NewGame'), { GameLink: 'market://details?id=example.tilerush', GameName: 'Tile Rush' });

    const driver = await h.startDriver({ databaseUrl: site.url });
    t.after(() => driver.stop());
    await driver.send({ op: 'load', scene: 'homeScene' });
    const active = await driver.send({ op: 'wait', frames_max: 600, dt: 1 / 60, until: { active: 'MyAdPanel' } });
    assert.equal(active.held, true, JSON.stringify(active));
    const name = await driver.send({ op: 'objects', name: 'MyAdName' });
    assert.equal(name.objects[0].text, 'Tile Rush');
  });

  await t.test('a node of 10,000 children is browsed by pages in key order', async () => {
    const children = {};
    for (let i = 10000; i >= 1; --i) children[String(i)] = i;
    children.zeta = 'last';
    const put = await fetch(site.url + '/Load.json', {
      method: 'PUT', headers: { Authorization: 'Bearer ' + site.token }, body: JSON.stringify(children),
    });
    assert.equal(put.status, 200);
    await page.evaluate(type('browse-path', '/Load'));
    await page.evaluate(submit('browse-form'));
    const keys = () => page.evaluate("[...document.querySelectorAll('#browse-rows tr td:first-child')].map((c) => c.textContent)");
    const firstKey = async (expected) => {
      await page.waitFor(`document.querySelector('#browse-rows td')?.textContent === ${JSON.stringify(expected)}`);
      return keys();
    };
    let shown = await firstKey('1');
    assert.equal(shown.length, 50);
    assert.deepEqual(shown.slice(0, 3), ['1', '2', '3']);
    assert.equal(shown[49], '50');
    await page.evaluate("document.getElementById('browse-next').click()");
    shown = await firstKey('51');
    assert.equal(shown[49], '100');
    await page.evaluate("document.getElementById('browse-next').click()");
    shown = await firstKey('101');
    await page.evaluate("document.getElementById('browse-previous').click()");
    shown = await firstKey('51');
    await page.evaluate("document.getElementById('browse-first').click()");
    await firstKey('1');
    assert.equal(await page.evaluate("document.getElementById('browse-previous').disabled"), true);
    // The last page: integer keys by number, then the others.
    await page.evaluate(type('browse-path', '/Load/9999'));
    await page.evaluate(submit('browse-form'));
    await page.waitFor("document.querySelector('#browse-rows td')?.textContent === '(value)'");
    await page.screenshot(path.join(h.paths.artifacts, 'console-browse.png'));
  });

  await t.test('a server that stops mid-use is shown plainly, and nothing is half-written', async () => {
    await page.evaluate(type('browse-path', '/'));
    await page.evaluate(submit('browse-form'));
    await page.waitFor(`${text('server-state')}.startsWith('Live')`);
    // A desk-sized window shows every panel at once (the picture in treedb/README.md).
    await page.client.Emulation.setDeviceMetricsOverride({ width: 1280, height: 760, deviceScaleFactor: 1, mobile: false });
    await page.screenshot(path.join(h.paths.artifacts, 'console.png'));
    await site.stop({ keepData: true });
    await page.waitFor(`${text('server-state')} === 'Server not answering'`, 10000);
    await page.evaluate(type('notify-text', 'Never stored'));
    await page.evaluate(`(document.getElementById('notify-message').textContent = '', true)`);
    await page.evaluate(submit('notify-form'));
    const message = await page.waitFor(`${text('notify-message')}.includes('does not answer') && ${text('notify-message')}`);
    assert.match(message, /The server does not answer/);
    const again = await h.startTreedb({ dataDir: site.dataDir });
    t.after(() => again.stop());
    assert.deepEqual(await read(again, '/Notifications'), { 1: 'Double stars this weekend', count: 1 });
  });
});
