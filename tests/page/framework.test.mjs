// The page's frame once it runs: the refresh policy and the benchmark poll on a controlled clock, the
// events, tab switching, outside links, the side bar's status, and the small functions every tab uses.
import assert from 'node:assert/strict';
import { describe } from 'node:test';

import { inPage, pageTest } from './harness/browser.mjs';
import { HOSTILE, benchStatus, snapshot } from './harness/fixtures.mjs';

// Shows the Benchmark button (whether it is offered is the Benchmark tab's decision) and opens `name`.
async function openTab(s, name) {
  await inPage(s, () => { document.getElementById('tab-btn-bench').hidden = false; });
  await s.page.click(`#tabs button[data-tab="${name}"]`);
  await s.settle();
}

function counts(s) {
  return { state: s.program.count('get_state'), bench: s.program.count('bench_status') };
}

describe('the state refresh', () => {
  const cases = [
    { name: 'on the Overview', tab: 'home', refreshes: 3 },
    { name: 'in the tray', tab: 'home', hidden: true, refreshes: 0 },
    { name: 'on Settings with pairing closed', tab: 'settings', refreshes: 0 },
    { name: 'on Settings with pairing open', tab: 'settings', pairing: true, refreshes: 3 },
    { name: 'on Benchmark while a run is active', tab: 'bench', running: true, refreshes: 0 },
    { name: 'on Benchmark with no run', tab: 'bench', refreshes: 3 },
    { name: 'on the Overview while a run is active', tab: 'home', running: true, refreshes: 3 },
  ];
  for (const c of cases) {
    pageTest(`${c.name}: ${c.refreshes} timer refreshes in 3 s, and events still refresh`, {
      state: snapshot({ pairing: c.pairing ? { code: '000042', seconds_left: 90, open_seconds_left: 500 } : null }),
      bench: benchStatus({ running: c.running ?? false }),
    }, async (s) => {
      await s.boot();
      await openTab(s, c.tab);
      // The running flag counts once the page has the status; it fetches it at start.
      assert.equal(await inPage(s, () => bench.running), c.running ?? false);
      if (c.hidden) await s.setHidden(true);

      let before = counts(s);
      await s.advance(3000);
      assert.equal(counts(s).state - before.state, c.refreshes, 'timer refreshes');

      before = counts(s);
      await s.program.emit('changed');
      await s.settle();
      assert.deepEqual(counts(s), { state: before.state + 1, bench: before.bench + 1 }, 'changed fetches both');

      before = counts(s);
      await s.program.emit('request');
      await s.settle();
      assert.deepEqual(counts(s), { state: before.state + 1, bench: before.bench }, 'request fetches the state');
    });
  }

  pageTest('a download event is kept without a fetch, and model-switched is not heard', {}, async (s) => {
    await s.boot();
    const progress = { id: 'base', phase: 'downloading', downloaded: 5, total: 10, bytes_per_sec: 2, error: HOSTILE };
    const before = s.program.calls.length;
    await s.program.emit('download', progress);
    await s.program.emit('download', { ...progress, downloaded: 7 });
    await s.program.emit('model-switched', { id: 'vexil-1.0', name: 'Vexil 1.0' });
    await s.settle();
    assert.deepEqual(s.program.names().slice(before), []);
    assert.deepEqual(await inPage(s, () => progress.base), { ...progress, downloaded: 7 });
  });
});

describe('a flood of events', () => {
  // Each event asks for the state (and `changed` for the status too); while one fetch is under way the
  // rest must merge into one more, and the page must end up showing what the program holds last.
  const cases = [
    { event: 'request', command: 'get_state' },
    { event: 'changed', command: 'bench_status' },
  ];
  for (const c of cases) {
    pageTest(`${c.event} events make one ${c.command} at a time and one more after it`, {}, async (s) => {
      s.program.state.model = 'Vexil 1.1';
      await s.boot();
      const before = s.program.count(c.command);
      const held = s.program.hold(c.command);
      await s.program.emit(c.event);
      await held.called;
      const stale = c.command === 'get_state' ? structuredClone(s.program.state) : structuredClone(s.program.bench);
      for (let i = 0; i < 100; i += 1) await s.program.emit(c.event);
      await s.program.emit(c.event, {}, 100_000);
      s.program.state.model = 'Vexil 1.0';
      s.program.bench = benchStatus({ log: 'the last status' });
      assert.equal(s.program.count(c.command), before + 1, 'one in flight');

      held.answer(stale);
      await s.settle();
      assert.equal(s.program.count(c.command), before + 2, 'one more after it');
      const drawn = await inPage(s, () => [document.getElementById('model-name').textContent,
                                           document.getElementById('bench-log').textContent]);
      assert.equal(drawn[c.command === 'get_state' ? 0 : 1], c.command === 'get_state' ? 'Vexil 1.0' : 'the last status');
    });
  }

  pageTest('an awaited refresh ends only once a state fetched after the call is drawn', {}, async (s) => {
    s.program.state.model = 'Vexil 1.1';
    await s.boot();
    const first = s.program.hold('get_state');
    const second = s.program.hold('get_state');
    await s.program.emit('request');
    await first.called;
    await inPage(s, () => {
      window.__refreshed = null;
      refresh().then(() => { window.__refreshed = state.model; });
    });
    const before = s.program.count('get_state');
    first.answer(snapshot({ model: 'fetched before the call' }));
    await s.settle();
    assert.equal(s.program.count('get_state'), before + 1, 'a fetch after the call');
    assert.equal(await inPage(s, () => window.__refreshed), null);
    second.answer(snapshot({ model: 'fetched after the call' }));
    await s.settle();
    assert.equal(await inPage(s, () => window.__refreshed), 'fetched after the call');
  });

  // A run can fail: the program refuses the state, or the page cannot draw what it answered. The calls
  // merged meanwhile must still get their run: the model switch awaits one, and a window in the tray has
  // no timer, and may get no event, that would start it later.
  const failures = [
    { name: 'a refused fetch', fail: (held) => held.refuse('get_state: core is not available yet'), reported: null },
    { name: 'a drawing that throws', fail: (held) => held.answer(snapshot({ files: null })), reported: /^TypeError/ },
  ];
  for (const c of failures) {
    pageTest(`after ${c.name} the merged refresh runs, an awaited switch ends in the tray, and later refreshes draw`,
             {}, async (s) => {
      s.program.state.model = 'Vexil 1.1';
      await s.boot();
      await s.setHidden(true);
      const held = s.program.hold('get_state');
      await s.program.emit('request');
      await held.called;
      const before = s.program.count('get_state');
      s.program.state.model = 'Vexil 1.0';
      await inPage(s, () => {
        window.__switched = false;
        switchModel('vexil-1.0').then(() => { window.__switched = true; });
      });
      // Past its command, the switch awaits a refresh, merged with the one its changed event asked for.
      await s.waitInPage(() => switching === null, 'the switch to be answered');
      await s.settle();
      assert.equal(s.program.count('get_state'), before, 'merged while the first is under way');

      c.fail(held);
      await s.advance(3000);
      assert.equal(s.program.count('get_state'), before + 1, 'one more run after the failed one');
      assert.equal(await inPage(s, () => document.getElementById('model-name').textContent), 'Vexil 1.0');
      assert.equal(await inPage(s, () => window.__switched), true, 'the awaited switch ended');
      if (c.reported === null) {
        assert.deepEqual(s.consoleErrors, []);
      } else {
        assert.equal(s.consoleErrors.length, 1, 'the failure is reported');
        assert.match(s.consoleErrors[0], c.reported);
      }

      s.program.state.model = 'Vexil 1.1';
      await s.program.emit('request');
      await s.settle();
      assert.equal(await inPage(s, () => document.getElementById('model-name').textContent), 'Vexil 1.1');
    });
  }

  pageTest('a merged run of equal events runs each handler once', {}, async (s) => {
    await s.boot();
    await inPage(s, () => {
      window.__heard = [];
      return window.__TESSARIN__.listen('request', ({ payload }) => { window.__heard.push(payload); }).then(() => true);
    });
    await s.program.emit('request', { n: 1 }, 5000);
    await s.program.emit('request', { n: 2 });
    assert.deepEqual(await inPage(s, () => window.__heard), [{ n: 1 }, { n: 2 }]);
  });
});

describe('the benchmark poll', () => {
  const cases = [
    { name: 'on the Benchmark tab', tab: 'bench', polls: 3 },
    { name: 'on another tab', tab: 'about', polls: 0 },
    { name: 'on the Benchmark tab in the tray', tab: 'bench', hidden: true, polls: 0 },
  ];
  for (const c of cases) {
    pageTest(`${c.name}: ${c.polls} status fetches in 9 s`, {}, async (s) => {
      await s.boot();
      assert.equal(s.program.count('bench_status'), 1, 'one fetch at start');
      await openTab(s, c.tab);
      assert.equal(s.program.count('bench_status'), c.tab === 'bench' ? 2 : 1, 'opening the tab fetches at once');
      if (c.hidden) await s.setHidden(true);
      const before = counts(s).bench;
      await s.advance(9000);
      assert.equal(counts(s).bench - before, c.polls);
    });
  }
});

pageTest('a tab button shows its panel alone, marks itself, and fetches nothing', {}, async (s) => {
  await s.boot();
  await inPage(s, () => { document.getElementById('tab-btn-bench').hidden = false; });
  const tabs = ['sites', 'activity', 'settings', 'bench', 'about', 'home'];
  for (const name of tabs) {
    const before = s.program.calls.length;
    await s.page.click(`#tabs button[data-tab="${name}"]`);
    await s.settle();
    const shown = await inPage(s, () => ({
      tab,
      on: [...document.querySelectorAll('#tabs button.on')].map((b) => b.dataset.tab),
      panels: [...document.querySelectorAll('.tab')].filter((p) => !p.hidden).map((p) => p.id),
    }));
    assert.deepEqual(shown, { tab: name, on: [name], panels: [`tab-${name}`] });
    assert.deepEqual(s.program.names().slice(before), name === 'bench' ? ['bench_status'] : []);
  }
});

describe('outside links', () => {
  const cases = [
    { name: 'the licence screen\'s link', firstRun: true, click: '#license a[data-ext]',
      url: 'https://www.llama.com/llama3_2/use-policy' },
    { name: 'a link drawn later, clicked on the text inside it', click: '#later-inner',
      url: 'https://github.com/ggml-org/llama.cpp' },
    { name: 'a link the opener refuses', click: '#later-inner', refused: true,
      url: 'https://github.com/ggml-org/llama.cpp' },
  ];
  for (const c of cases) {
    pageTest(`${c.name} goes to the link opener, and the page stays`,
             c.firstRun ? { state: snapshot({ license_accepted: false }) } : {}, async (s) => {
      if (c.refused) s.program.refuse('opener.open_url', 'opener.open_url not allowed: https://github.com/ggml-org/llama.cpp');
      await s.boot();
      await inPage(s, () => {
        document.getElementById('tab-home').append(
          el('p', null, el('a', { href: 'https://github.com/ggml-org/llama.cpp', 'data-ext': true },
                           el('span', { id: 'later-inner' }, 'llama.cpp'))));
      });
      const page = s.page.url();
      await s.page.click(c.click);
      await s.settle();
      assert.equal(s.page.url(), page);
      assert.deepEqual(s.program.calls.filter((call) => call.kind === 'service'),
                       [{ kind: 'service', name: 'opener.open_url', args: { url: c.url } }]);
      assert.deepEqual(s.dialogs, [], 'a failure of the opener is not shown');
    });
  }
});

describe('the side bar', () => {
  pageTest('shows the runtime state as a dot and a word', {}, async (s) => {
    await s.boot();
    const cases = [
      ['ready', 'dot ready', 'Ready'],
      ['starting', 'dot starting', 'Starting…'],
      ['stopped', 'dot', 'Stopped'],
      ['error', 'dot error', 'Error'],
      ['paused', 'dot', 'paused'],
      ['constructor', 'dot', 'constructor'],
      [HOSTILE, 'dot', HOSTILE],
    ];
    for (const [state, dot, word] of cases) {
      s.program.state.runtime = { state };
      await s.program.emit('changed');
      await s.settle();
      const shown = await inPage(s, () => [document.getElementById('dot').className,
                                           document.getElementById('status-word').textContent]);
      assert.deepEqual(shown, [dot, word], `runtime ${state}`);
    }
  });

  pageTest('writes the model name only when it changed, and keeps the page when a refresh fails', {}, async (s) => {
    s.program.state.model = 'Vexil 1.1';
    await s.boot();
    const mark = () => inPage(s, () => {
      for (const id of ['model-name', 'home-title']) document.getElementById(id).firstChild.marked = true;
    });
    const names = () => inPage(s, () => ['model-name', 'home-title'].map((id) => {
      const text = document.getElementById(id).firstChild;
      return [text.textContent, text.marked === true];
    }));
    await mark();
    await s.program.emit('changed');
    await s.settle();
    assert.deepEqual(await names(), [['Vexil 1.1', true], ['Vexil 1.1', true]], 'the same text is left alone');

    s.program.refuse('get_state', 'get_state: core is not available yet', 1);
    s.program.state.model = 'Vexil 1.0';
    await s.program.emit('changed');
    await s.settle();
    assert.deepEqual(await names(), [['Vexil 1.1', true], ['Vexil 1.1', true]], 'a failed refresh changes nothing');
    assert.deepEqual(s.dialogs, []);

    await s.program.emit('changed');
    await s.settle();
    assert.deepEqual(await names(), [['Vexil 1.0', false], ['Vexil 1.0', false]]);
  });
});

describe('the functions every tab uses', () => {
  pageTest('el builds elements by its rules, and $ finds by id', {}, async (s) => {
    await s.boot();
    const results = await inPage(s, (hostile) => {
      const html = (node) => node.outerHTML;
      let clicks = 0;
      const button = el('button', { onclick: () => { clicks += 1; } }, 'Go');
      button.click();
      return {
        zero: html(el('p', null, 0)),
        skipped: html(el('p', {}, 'a', false, null, undefined, 'b')),
        attributes: html(el('input', { disabled: true, hidden: false, title: null, placeholder: undefined, value: 0 })),
        noAttributes: html(el('p', 'text', 1)),
        classes: el('p', { class: 'row-text warn' }).className,
        flattened: html(el('ul', null, [el('li', null, 'a'), el('li', null, 'b')], el('li', null, 'c'))),
        listener: [clicks, button.getAttribute('onclick')],
        hostile: [el('p', null, hostile).textContent, el('p', null, hostile).children.length,
                  el('p', { title: hostile }).getAttribute('title')],
        byId: $('license-text') === document.getElementById('license-text'),
      };
    }, HOSTILE);
    assert.deepEqual(results, {
      zero: '<p>0</p>',
      skipped: '<p>ab</p>',
      attributes: '<input disabled="" value="0">',
      noAttributes: '<p>text1</p>',
      classes: 'row-text warn',
      flattened: '<ul><li>a</li><li>b</li><li>c</li></ul>',
      listener: [1, null],
      hostile: [HOSTILE, 0, HOSTILE],
      byId: true,
    });
  });

  pageTest('the formatters', {}, async (s) => {
    await s.boot();
    const cases = {
      fmtBytes: [[null, '?'], [undefined, '?'], [0, '0 B'], [999, '999 B'], [1000, '1 kB'], [999_999, '1000 kB'],
                 [1_000_000, '1.0 MB'], [999_999_999, '1000.0 MB'], [1_500_000_000, '1.50 GB'],
                 [2_019_377_696, '2.02 GB']],
      mmss: [[0, '0:00'], [59, '0:59'], [125, '2:05'], [600, '10:00'], [7265, '121:05']],
      // The web view's default locale; the tests' browser runs en-GB in UTC.
      fmtTime: [[1_700_000_000, '22:13:20'], [0, '00:00:00']],
      fmtDate: [[1_700_000_000, '14/11/2023, 22:13:20']],
    };
    const got = await inPage(s, (table) => Object.fromEntries(Object.entries(table).map(([name, rows]) =>
      [name, rows.map(([input]) => window[name](input))])), cases);
    for (const [name, rows] of Object.entries(cases)) {
      assert.deepEqual(got[name], rows.map(([, text]) => text), name);
    }
  });
});
