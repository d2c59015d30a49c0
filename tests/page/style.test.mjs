// The style sheet's contracts that the look depends on, read back as computed styles, and screenshots of
// the page (light, dark, 700 px wide) kept as test artefacts for a person to look at.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe } from 'node:test';

import { inPage, pageTest } from './harness/browser.mjs';
import { snapshot } from './harness/fixtures.mjs';
import { LICENCE } from './harness/paths.mjs';

const licence = readFileSync(LICENCE, 'utf8');
// Readable texts, for the screenshots and the layout checks.
const readable = (overrides = {}) => ({ state: snapshot(overrides, 'Vexil 1.1'), licence });

const TOKENS = [
  ['--paper', '#f6f4ee', '#141413'], ['--paper-2', '#efece3', '#1c1c1a'], ['--ink', '#1a1915', '#f2f0e9'],
  ['--ink-2', '#3d3b35', '#c9c6bc'], ['--muted', '#75726a', '#8f8c83'], ['--rule', '#dedad0', '#2e2d2a'],
  ['--rule-strong', '#c4bfb2', '#45433e'], ['--accent', '#4f3fd1', '#a99cff'],
  ['--tint', 'rgba(79, 63, 209, 0.07)', 'rgba(169, 156, 255, 0.08)'], ['--good', '#2f7d43', '#8fd19e'],
  ['--warn', '#9a6a00', '#e8c06b'], ['--bad', '#b4442f', '#e58f84'],
];

function style(s, selector, properties) {
  return inPage(s, ([sel, props]) => {
    const computed = getComputedStyle(document.querySelector(sel));
    return Object.fromEntries(props.map((p) => [p, computed.getPropertyValue(p)]));
  }, [selector, properties]);
}

// Elements in the shapes the tabs draw, with texts far too long for them.
function addLongTexts(s) {
  return inPage(s, () => {
    const long = 'x'.repeat(400);
    const stat = (value, id) => el('div', { class: 'stat' }, el('p', { class: 'eyebrow' }, 'Label'), el('b', { id }, value));
    const cell = (text, attributes = {}) => el('td', attributes, text);
    document.getElementById('tab-home').append(
      el('div', { class: 'stats six' }, stat('A tile value far longer than its tile can hold', 'fx-tile'),
         stat('2', 'fx-2'), stat('3'), stat('4', 'fx-4'), stat('5'), stat('6')),
      el('div', { class: 'sec', id: 'fx-sec' }, el('h2', null, 'Files'),
         el('div', { class: 'rows' }, el('div', { class: 'row' },
           el('div', { class: 'row-head' }, el('span', { class: 'site-origin', id: 'fx-origin' }, 'https://' + long)),
           el('p', { class: 'row-text', id: 'fx-row-text' }, long),
           el('p', { class: 'row-text warn', id: 'fx-warn' }, long),
           el('p', null, el('code', { id: 'fx-code' }, long))))),
      el('div', { class: 'grid', id: 'fx-grid' }, el('div', null, 'a'), el('div', null, 'b')),
      el('div', { class: 'actions', id: 'fx-hidden', hidden: true }, 'hidden'),
      el('table', { class: 'log', id: 'fx-log' },
         el('thead', null, el('tr', null, ['Time', 'Origin', 'Path', 'Status', 'Took', 'Request'].map((h) => el('th', null, h)))),
         el('tbody', null, el('tr', null, cell('12:00:00', { class: 'num' }), cell('o'), cell('/v1/plan'),
                                          cell('200', { class: 'num st-ok', id: 'fx-ok' }), cell('12 ms', { class: 'num' }),
                                          cell(long, { class: 'req', id: 'fx-req' })))));
  });
}

describe('colours', () => {
  for (const [scheme, column] of [['light', 1], ['dark', 2]]) {
    pageTest(`every token takes its ${scheme} value`, { ...readable(), colorScheme: scheme }, async (s) => {
      await s.boot();
      const got = await style(s, ':root', ['color-scheme', ...TOKENS.map(([name]) => name)]);
      assert.deepEqual(got, Object.fromEntries([['color-scheme', scheme], ...TOKENS.map((row) => [row[0], row[column]])]));
      const paper = scheme === 'light' ? 'rgb(246, 244, 238)' : 'rgb(20, 20, 19)';
      assert.deepEqual(await style(s, 'body', ['background-color']), { 'background-color': paper });
      const wordmark = await inPage(s, () => document.querySelector('.wordmark img').currentSrc);
      assert.match(wordmark, scheme === 'light' ? /\/wordmark\.png$/ : /\/wordmark-white\.png$/);
    });
  }
});

pageTest('the three font families are loaded and used', readable(), async (s) => {
  await s.boot();
  const fonts = await inPage(s, () => ({
    loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`).sort(),
    // The faces the page waits for before it is shown; bold text takes the 600 face.
    checked: ['400 14px Inter', '500 14px Inter', '600 14px Inter', '700 14px Inter', '400 20px Newsreader',
              '400 12px "JetBrains Mono"']
      .map((face) => document.fonts.check(face)),
    display: getComputedStyle(document.getElementById('home-title')).fontFamily,
    body: getComputedStyle(document.body).fontFamily,
    word: getComputedStyle(document.getElementById('status-word')).fontFamily,
  }));
  for (const face of ['Inter 400', 'Inter 500', 'Inter 600 700', 'Newsreader 400', 'JetBrains Mono 400']) {
    assert.ok(fonts.loaded.includes(face), `${face} loaded (${fonts.loaded.join(', ')})`);
  }
  assert.deepEqual(fonts.checked, fonts.checked.map(() => true));
  assert.match(fonts.display, /^Newsreader,/);
  assert.match(fonts.body, /^Inter,/);
  assert.match(fonts.word, /^"JetBrains Mono",/);
});

pageTest('every note has 6 px above it and nothing below, the About tab\'s too', readable(), async (s) => {
  await s.boot();
  const margins = await inPage(s, () => [...document.querySelectorAll('.note')].map((note) =>
    [note.closest('.tab, section')?.id, getComputedStyle(note).margin]));
  assert.ok(margins.some(([where]) => where === 'tab-about'), 'the About tab has a note');
  assert.deepEqual(margins.filter(([, margin]) => margin !== '6px 0px 0px'), []);
});

describe('a primary button', () => {
  for (const [name, tick, opacity] of [['disabled', false, '0.4'], ['enabled', true, '0.88']]) {
    pageTest(`${name}, hovered: opacity ${opacity}, ink fill`, readable({ license_accepted: false }), async (s) => {
      await s.boot();
      if (tick) await s.page.check('#license-check');
      await s.page.hover('#license-accept', { force: true });
      await inPage(s, () => document.getAnimations().forEach((a) => a.finish()));
      const got = await style(s, '#license-accept', ['opacity', 'background-color', 'border-color', 'cursor']);
      assert.deepEqual(got, { opacity, 'background-color': 'rgb(26, 25, 21)', 'border-color': 'rgb(26, 25, 21)',
                              cursor: tick ? 'pointer' : 'default' });
    });
  }
});

describe('long texts', () => {
  pageTest('are cut with an ellipsis in a tile and broken inside words elsewhere, never widening the page',
           readable(), async (s) => {
    await s.boot();
    await addLongTexts(s);
    const got = await inPage(s, () => {
      const box = (id) => document.getElementById(id);
      const content = document.querySelector('.content');
      const tile = box('fx-tile');
      return {
        tile: [getComputedStyle(tile).textOverflow, getComputedStyle(tile).whiteSpace, tile.scrollWidth > tile.clientWidth,
               tile.getClientRects().length],
        broken: ['fx-origin', 'fx-row-text', 'fx-warn', 'fx-code', 'fx-req'].map((id) =>
          [id, box(id).getBoundingClientRect().right <= content.getBoundingClientRect().right]),
        widened: content.scrollWidth > content.clientWidth,
        warn: [getComputedStyle(box('fx-warn')).marginTop, getComputedStyle(box('fx-warn')).color],
        ok: getComputedStyle(box('fx-ok')).color,
        hidden: getComputedStyle(box('fx-hidden')).display,
        // The first tile of each row of three has no left rule; the second row has a rule on top.
        tiles: [...document.querySelectorAll('#tab-home .stats.six .stat')].map((t) =>
          [getComputedStyle(t).borderLeftWidth, getComputedStyle(t).borderTopWidth]),
      };
    });
    assert.deepEqual(got, {
      tile: ['ellipsis', 'nowrap', true, 1],
      broken: ['fx-origin', 'fx-row-text', 'fx-warn', 'fx-code', 'fx-req'].map((id) => [id, true]),
      widened: false,
      warn: ['3px', 'rgb(154, 106, 0)'],
      ok: 'rgb(47, 125, 67)',
      hidden: 'none',
      tiles: [['0px', '0px'], ['1px', '0px'], ['1px', '0px'], ['0px', '1px'], ['1px', '1px'], ['1px', '1px']],
    });
  });

  pageTest('the licence box scrolls once its text is taller than 280 px', readable({ license_accepted: false }),
           async (s) => {
    await s.boot();
    const box = await inPage(s, () => {
      const node = document.getElementById('license-text');
      return [node.getBoundingClientRect().height, node.scrollHeight > node.clientHeight, getComputedStyle(node).overflowY];
    });
    assert.deepEqual(box, [280, true, 'auto']);
  });
});

describe('the layout by window width', () => {
  const cases = [
    { width: 920, side: 188, padding: '40px 44px 48px', display: '52px', columns: 2, took: 'table-cell' },
    { width: 720, side: 160, padding: '28px 24px 36px', display: '42px', columns: 1, took: 'none' },
  ];
  for (const c of cases) {
    pageTest(`${c.width} px wide`, { ...readable(), width: c.width }, async (s) => {
      await s.boot();
      await addLongTexts(s);
      await inPage(s, () => {
        document.getElementById('tab-sites').hidden = false;
      });
      const got = await inPage(s, () => {
        const computed = (selector) => getComputedStyle(document.querySelector(selector));
        const columns = (selector) => computed(selector).gridTemplateColumns.split(' ').length;
        return {
          side: document.querySelector('.side').getBoundingClientRect().width,
          padding: computed('.content').padding,
          display: computed('#home-title').fontSize,
          small: computed('#tab-sites .display').fontSize,
          sec: columns('#fx-sec'),
          grid: columns('#fx-grid'),
          took: [computed('#fx-log th:nth-child(5)').display, computed('#fx-log td:nth-child(5)').display],
          request: computed('#fx-log td:nth-child(6)').display,
        };
      });
      assert.deepEqual(got, {
        side: c.side, padding: c.padding, display: c.display, small: '38px', sec: c.columns, grid: c.columns,
        took: [c.took, c.took], request: 'table-cell',
      });
    });
  }
});

describe('screenshots', () => {
  const views = [
    { name: 'light', colorScheme: 'light', width: 920 },
    { name: 'dark', colorScheme: 'dark', width: 920 },
    { name: 'narrow', colorScheme: 'light', width: 700 },
  ];
  for (const view of views) {
    pageTest(`of the licence screen and the main shell, ${view.name}`,
             { ...readable({ license_accepted: false }), colorScheme: view.colorScheme, width: view.width },
             async (s) => {
      await s.boot();
      await s.screenshot(`licence-${view.name}`);
      await s.page.check('#license-check');
      await s.page.click('#license-accept');
      await s.waitInPage(() => !document.getElementById('main').hidden, 'the main shell');
      await s.screenshot(`overview-${view.name}`);
    });
  }
});
