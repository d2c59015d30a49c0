// The Websites tab: opening and closing pairing, the code with its bar and countdowns on the page's clock,
// and the paired websites with their removal.
import assert from 'node:assert/strict';
import { describe } from 'node:test';

import { inPage, pageTest } from './harness/browser.mjs';
import { HOSTILE, snapshot } from './harness/fixtures.mjs';

async function openTab(s, name) {
  await s.page.click(`#tabs button[data-tab="${name}"]`);
  await s.settle();
}

function pairBox(s) {
  return inPage(s, () => ({
    box: !document.getElementById('pair-box').hidden,
    button: !document.getElementById('btn-pair').hidden,
    code: document.getElementById('pair-code').textContent,
    bar: document.getElementById('pair-bar').getAttribute('style'),
    left: document.getElementById('pair-left').textContent,
  }));
}

function pairedRows(s) {
  return inPage(s, () => [...document.querySelectorAll('#paired > *')].map((row) => (row.classList.contains('row') ? {
    origin: row.querySelector('.site-origin').textContent,
    text: row.querySelector('.row-text').textContent,
  } : row.textContent)));
}

const site = (id, origin, createdAt, lastUsed = null) => ({ id, origin, created_at: createdAt, last_used: lastUsed });

describe('the pair box', () => {
  const cases = [
    { name: 'leading zeros kept, a full bar', pairing: { code: '000042', seconds_left: 120, open_seconds_left: 600 },
      code: '000 042', bar: 'width: 100%;', left: 'New code in 2:00 · pairing closes in 10:00' },
    { name: 'half the code\'s life', pairing: { code: '012345', seconds_left: 60, open_seconds_left: 61 },
      code: '012 345', bar: 'width: 50%;', left: 'New code in 1:00 · pairing closes in 1:01' },
    { name: 'an unrounded width', pairing: { code: '987654', seconds_left: 1, open_seconds_left: 5 },
      code: '987 654', bar: 'width: 0.833333%;', left: 'New code in 0:01 · pairing closes in 0:05' },
    { name: 'an empty bar', pairing: { code: '100000', seconds_left: 0, open_seconds_left: 0 },
      code: '100 000', bar: 'width: 0%;', left: 'New code in 0:00 · pairing closes in 0:00' },
  ];
  pageTest(`pairing open: ${cases.map((c) => c.name).join('; ')}`, {}, async (s) => {
    await s.boot();
    await openTab(s, 'sites');
    for (const c of cases) {
      s.program.state.pairing = c.pairing;
      await s.program.emit('changed');
      await s.settle();
      assert.deepEqual(await pairBox(s), { box: true, button: false, code: c.code, bar: c.bar, left: c.left }, c.name);
    }
  });

  pageTest('Show a pairing code opens pairing, Stop pairing closes it', {}, async (s) => {
    await s.boot();
    await openTab(s, 'sites');
    assert.deepEqual(await pairBox(s), { box: false, button: true, code: '', bar: null, left: '' });

    await s.page.click('#btn-pair');
    await s.settle();
    assert.deepEqual(s.program.calls.filter((c) => c.name === 'open_pairing'), [{ kind: 'command', name: 'open_pairing', args: null }]);
    assert.deepEqual(await pairBox(s), { box: true, button: false, code: '042 042', bar: 'width: 100%;',
                                         left: 'New code in 2:00 · pairing closes in 10:00' });

    await s.page.click('#btn-pair-close');
    await s.settle();
    assert.equal(s.program.count('close_pairing'), 1);
    assert.equal((await pairBox(s)).box, false);
    assert.equal((await pairBox(s)).button, true);
  });

  pageTest('a refused open_pairing is shown, and nothing follows it', {}, async (s) => {
    s.program.refuse('open_pairing', HOSTILE);
    await s.boot();
    await openTab(s, 'sites');
    const before = s.program.count('get_state');
    await s.page.click('#btn-pair');
    await s.settle();
    assert.deepEqual(s.dialogs, [{ type: 'alert', message: HOSTILE }]);
    assert.equal(s.program.count('get_state'), before);
    assert.equal((await pairBox(s)).box, false);
  });

  for (const where of ['sites', 'settings']) {
    pageTest(`the countdown moves and pairing runs out on the page's clock, on the ${where} tab`, {
      state: snapshot({ pairing: { code: '000042', seconds_left: 2, open_seconds_left: 2 } }),
    }, async (s) => {
      await s.boot();
      await openTab(s, where);
      s.program.state.pairing = { code: '000042', seconds_left: 1, open_seconds_left: 1 };
      await s.advance(1000);
      assert.equal((await pairBox(s)).left, 'New code in 0:01 · pairing closes in 0:01');
      // Pairing closes without an event: the next timer refresh finds it gone.
      s.program.state.pairing = null;
      await s.advance(1000);
      const box = await pairBox(s);
      assert.deepEqual([box.box, box.button], [false, true]);
      // On Settings the timer stops with pairing closed.
      const before = s.program.count('get_state');
      await s.advance(3000);
      assert.equal(s.program.count('get_state') - before, where === 'settings' ? 0 : 3);
    });
  }
});

describe('the paired websites', () => {
  pageTest('none paired: one line says so', { state: snapshot({ paired: [] }) }, async (s) => {
    await s.boot();
    await openTab(s, 'sites');
    assert.deepEqual(await pairedRows(s), ['No websites paired yet.']);
    assert.equal(await inPage(s, () => document.querySelector('#paired p').className), 'empty');
  });

  const paired = [
    site('aaaaaaaaaaaaaaaa', 'https://a.example', 1_700_000_000),
    site('bbbbbbbbbbbbbbbb', HOSTILE, 1_700_100_000, 1_700_200_000),
    site('cccccccccccccccc', 'http://localhost:5173', 1_700_300_000, 0),
  ];
  pageTest('newest first, origins as text, the last use only when set; the snapshot\'s list untouched',
           { state: snapshot({ paired }) }, async (s) => {
    await s.boot();
    await openTab(s, 'sites');
    const date = (t) => inPage(s, (v) => fmtDate(v), t);
    assert.deepEqual(await pairedRows(s), [
      { origin: 'http://localhost:5173', text: `Paired ${await date(1_700_300_000)}` },
      { origin: HOSTILE, text: `Paired ${await date(1_700_100_000)} · last used ${await date(1_700_200_000)}` },
      { origin: 'https://a.example', text: `Paired ${await date(1_700_000_000)}` },
    ]);
    assert.deepEqual(await inPage(s, () => state.paired.map((p) => p.id)), paired.map((p) => p.id));
  });

  const twins = [site('1111111111111111', 'https://tessarin.app', 1_700_000_000),
                 site('2222222222222222', 'https://tessarin.app', 1_700_000_500)];
  const removals = [
    { name: 'declined: nothing is sent and both rows stay', accept: false, sent: [], left: ['1111111111111111', '2222222222222222'] },
    { name: 'confirmed: only the chosen one of two with one origin goes', accept: true,
      sent: [{ id: '1111111111111111' }], left: ['2222222222222222'] },
  ];
  for (const c of removals) {
    pageTest(`Remove ${c.name}`, { state: snapshot({ paired: twins }) }, async (s) => {
      await s.boot();
      await openTab(s, 'sites');
      s.confirmAnswers.push(c.accept);
      const before = s.program.count('get_state');
      // The second row is the older pairing.
      await s.page.locator('#paired .row').nth(1).locator('button').click();
      await s.settle();
      assert.deepEqual(s.dialogs, [{ type: 'confirm', message: 'Remove https://tessarin.app? It will need a new code to use Vexil.' }]);
      assert.deepEqual(s.program.calls.filter((call) => call.name === 'revoke_site').map((call) => call.args), c.sent);
      if (c.accept) assert.ok(s.program.count('get_state') > before, 'refreshed after the removal');
      assert.equal(await inPage(s, () => document.querySelectorAll('#paired .row').length), c.left.length);
      assert.deepEqual(await inPage(s, () => state.paired.map((p) => p.id)), c.left);
    });
  }
});

for (const colorScheme of ['light', 'dark']) {
  pageTest(`screenshot: the Websites tab, ${colorScheme}`, {
    colorScheme,
    state: snapshot({
      pairing: { code: '052718', seconds_left: 83, open_seconds_left: 457 },
      paired: [site('aaaaaaaaaaaaaaaa', 'https://tessarin.app', 1_773_400_000, 1_773_480_000),
               site('bbbbbbbbbbbbbbbb', 'http://localhost:5173', 1_773_489_000)],
    }, 'Vexil 1.1'),
  }, async (s) => {
    await s.boot();
    await openTab(s, 'sites');
    await s.screenshot(`websites-${colorScheme}`);
  });
}
