// The Activity tab: the six counters and the recent requests, whose origins, paths and request texts any
// web page or local program can choose: they must reach the screen as written, never as markup.
import assert from 'node:assert/strict';
import { describe } from 'node:test';

import { inPage, pageTest } from './harness/browser.mjs';
import { HOSTILE, snapshot } from './harness/fixtures.mjs';

async function openActivity(s) {
  await s.page.click('#tabs button[data-tab="activity"]');
  await s.settle();
}

function table(s) {
  return inPage(s, () => ({
    head: [...document.querySelectorAll('.log thead th')].filter((th) => !th.hidden).map((th) => th.textContent),
    rows: [...document.querySelectorAll('#log tr')].map((tr) => [...tr.cells].map((td) => [td.className, td.textContent])),
    note: document.getElementById('show-req-note').textContent,
    empty: !document.getElementById('log-empty').hidden,
  }));
}

const entry = (at, origin, path, status, ms, request) => ({ at, origin, path, status, ms, request });

pageTest('the counters in their order, zeros drawn as 0', {
  state: snapshot({ counts: { status: 5, pair_ok: 0, pair_failed: 2, plan_ok: 17, plan_failed: 3, denied: 0 } }),
}, async (s) => {
  await s.boot();
  await openActivity(s);
  const tiles = await inPage(s, () => [...document.querySelectorAll('#counts > .stat')]
    .map((tile) => [tile.querySelector('.eyebrow').textContent, tile.querySelector('b').textContent]));
  assert.deepEqual(tiles, [['Plans', '17'], ['Failed plans', '3'], ['Pairings', '0'], ['Wrong codes', '2'],
                           ['Status checks', '5'], ['Blocked', '0']]);
});

describe('the recent requests', () => {
  // Newest first, as the snapshot has them; the hostile texts are what a refused request can carry.
  const log = [
    entry(1_773_489_600, HOSTILE, '/v1/plan?<script>window.__pwned=1</script>', 300, 0, HOSTILE),
    entry(1_773_489_500, 'https://tessarin.app', '/v1/plan', 299, 1234, null),
    entry(1_773_489_400, 'null', '/v1/pair', 401, 7, 'Add a <b>Hadamard</b> gate & measure'),
  ];
  const cases = [
    { show: false, head: ['Time', 'Website', 'Call', 'Result', 'Took'],
      note: 'Request text is hidden. Change this in Settings.' },
    { show: true, head: ['Time', 'Website', 'Call', 'Result', 'Took', 'Request'],
      note: 'Request text is shown. Change this in Settings.' },
  ];
  for (const c of cases) {
    pageTest(`request texts ${c.show ? 'shown' : 'hidden'}: the log in order, statuses 299 good and 300 bad, texts literal`, {
      state: snapshot({ log, settings: { show_requests: c.show } }),
    }, async (s) => {
      await s.boot();
      await openActivity(s);
      const time = (t) => inPage(s, (v) => fmtTime(v), t);
      const rows = [];
      for (const e of log) {
        const row = [['num', await time(e.at)], ['', e.origin], ['', e.path],
                     [e.status < 300 ? 'num st-ok' : 'num st-bad', String(e.status)], ['num', `${e.ms} ms`]];
        if (c.show) row.push(['req', e.request ?? '']);
        rows.push(row);
      }
      assert.deepEqual(await table(s), { head: c.head, rows, note: c.note, empty: false });
    });
  }

  pageTest('turning the request texts on brings the column back at the next render', {
    state: snapshot({ log, settings: { show_requests: false } }),
  }, async (s) => {
    await s.boot();
    await openActivity(s);
    s.program.state.settings.show_requests = true;
    await s.program.emit('changed');
    await s.settle();
    const shown = await table(s);
    assert.equal(shown.head.at(-1), 'Request');
    assert.deepEqual(shown.rows.map((row) => row.length), [6, 6, 6]);
  });

  pageTest('an empty log shows only the head and its note; the first request hides the note', {
    state: snapshot({ log: [] }),
  }, async (s) => {
    await s.boot();
    await openActivity(s);
    let shown = await table(s);
    assert.deepEqual([shown.rows, shown.empty], [[], true]);
    s.program.state.log = [entry(1_773_489_600, 'https://tessarin.app', '/v1/status', 200, 1, null)];
    await s.program.emit('request');
    await s.settle();
    shown = await table(s);
    assert.deepEqual([shown.rows.length, shown.empty], [1, false]);
  });
});

for (const tab of ['activity', 'sites']) {
  pageTest(`a 500-character origin and path do not widen the ${tab} tab in a narrow window`, {
    width: 700,
    state: snapshot({
      settings: { show_requests: true },
      paired: [{ id: 'aaaaaaaaaaaaaaaa', origin: 'https://' + 'a'.repeat(492), created_at: 1_773_400_000, last_used: null }],
      log: [entry(1_773_489_600, 'https://' + 'a'.repeat(492), '/v1/' + 'p'.repeat(496), 403, 0, 'r'.repeat(500))],
    }),
  }, async (s) => {
    await s.boot();
    await s.page.click(`#tabs button[data-tab="${tab}"]`);
    await s.settle();
    const { scroll, client } = await inPage(s, () => {
      const content = document.querySelector('main.content');
      return { scroll: content.scrollWidth, client: content.clientWidth };
    });
    assert.ok(scroll <= client, `content ${scroll} px wide in ${client} px`);
  });
}

for (const colorScheme of ['light', 'dark']) {
  for (const width of [920, 700]) {
    pageTest(`screenshot: the Activity tab, ${colorScheme}, ${width} px`, {
      colorScheme, width,
      state: snapshot({
        settings: { show_requests: true },
        counts: { status: 12, pair_ok: 1, pair_failed: 2, plan_ok: 9, plan_failed: 1, denied: 4 },
        log: [
          entry(1_773_489_600, 'https://tessarin.app', '/v1/plan', 200, 2310, 'Add a Hadamard gate on q0 and measure both qubits'),
          entry(1_773_489_550, 'https://evil.example', '/v1/plan', 403, 0, null),
          entry(1_773_489_500, 'https://tessarin.app', '/v1/pair', 200, 3, null),
          entry(1_773_489_400, 'https://tessarin.app', '/v1/status', 200, 1, null),
        ],
      }, 'Vexil 1.1'),
    }, async (s) => {
      await s.boot();
      await openActivity(s);
      await s.screenshot(`activity-${colorScheme}-${width}`);
    });
  }
}
