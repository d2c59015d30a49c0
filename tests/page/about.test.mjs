// The About tab: the version and data folder from the program, the fixed texts, the outside links of the
// licence list, and the base model's licence fetched on each opening.
import assert from 'node:assert/strict';

import { inPage, pageTest } from './harness/browser.mjs';
import { HOSTILE, snapshot } from './harness/fixtures.mjs';

async function openAbout(s) {
  await s.page.click('#tabs button[data-tab="about"]');
  await s.settle();
}

function licenceBox(s) {
  return inPage(s, () => {
    const box = document.getElementById('about-license');
    return { shown: !box.hidden, text: box.textContent };
  });
}

pageTest('the version and data folder as text, the privacy text and the licence list with its links', {
  state: snapshot({ version: '0.3.1' }),
}, async (s) => {
  await s.boot();
  await openAbout(s);
  const shown = await inPage(s, () => ({
    note: document.querySelector('#tab-about > .note').textContent,
    dataDir: document.querySelector('#data-dir').tagName,
    privacy: document.querySelector('#tab-about .sec .body').textContent,
    entries: document.querySelectorAll('#tab-about ul.plain > li').length,
    links: [...document.querySelectorAll('#tab-about a')].map((a) => [a.textContent, a.href, a.hasAttribute('data-ext')]),
  }));
  assert.deepEqual(shown, {
    note: `Tessarin desktop 0.3.1 · data folder ${HOSTILE}`,
    dataDir: 'CODE',
    privacy: 'Everything runs on this computer. The app only connects to the internet to download the model files '
      + 'in its model list. Requests from paired websites are answered locally and are not sent anywhere.',
    entries: 5,
    links: [
      ['Acceptable Use Policy', 'https://www.llama.com/llama3_2/use-policy', true],
      ['github.com/ggml-org/llama.cpp', 'https://github.com/ggml-org/llama.cpp', true],
      ['bartowski on Hugging Face', 'https://huggingface.co/bartowski/Llama-3.2-3B-Instruct-GGUF', true],
    ],
  });

  // Each link goes to the link opener, and the page stays.
  const page = s.page.url();
  for (const link of await s.page.locator('#tab-about a').all()) await link.click();
  await s.settle();
  assert.equal(s.page.url(), page);
  assert.deepEqual(s.program.opened, shown.links.map(([, href]) => href));
});

pageTest('View licence fetches on each opening and not on closing; the text goes in as text', {
  licence: HOSTILE,
}, async (s) => {
  await s.boot();
  await openAbout(s);
  const fetched = () => s.program.count('license_text');
  const atStart = fetched();
  assert.deepEqual(await licenceBox(s), { shown: false, text: '' });

  const steps = [
    { licence: HOSTILE, box: { shown: true, text: HOSTILE }, fetches: 1 },
    { licence: HOSTILE, box: { shown: false, text: HOSTILE }, fetches: 1 },
    { licence: 'second text', box: { shown: true, text: 'second text' }, fetches: 2 },
  ];
  for (const step of steps) {
    s.program.licence = step.licence;
    await s.page.click('#btn-view-license');
    await s.settle();
    assert.deepEqual(await licenceBox(s), step.box);
    assert.equal(fetched() - atStart, step.fetches);
    assert.equal(await inPage(s, () => document.getElementById('btn-view-license').textContent), 'View licence');
  }
});

pageTest('a failed licence fetch leaves the box hidden and shows nothing', {}, async (s) => {
  await s.boot();
  await openAbout(s);
  s.program.refuse('license_text', 'no licence');
  await s.page.click('#btn-view-license');
  await s.settle();
  assert.deepEqual(await licenceBox(s), { shown: false, text: '' });
  assert.deepEqual(s.dialogs, []);
});

for (const colorScheme of ['light', 'dark']) {
  pageTest(`screenshot: the About tab with the licence open, ${colorScheme}`, {
    colorScheme, state: snapshot({ data_dir: '/home/ada/.local/share/app.tessarin.desktop' }, 'Vexil 1.1'),
    licence: 'LLAMA 3.2 COMMUNITY LICENSE AGREEMENT\nLlama 3.2 Version Release Date: September 25, 2024\n\n'
      + '“Agreement” means the terms and conditions for use, reproduction, distribution and modification of the '
      + 'Llama Materials set forth herein.\n'.repeat(12),
  }, async (s) => {
    await s.boot();
    await openAbout(s);
    await s.page.click('#btn-view-license');
    await s.settle();
    await s.screenshot(`about-${colorScheme}`);
    await inPage(s, () => { document.querySelector('main.content').scrollTop = 1e6; });
    await s.screenshot(`about-${colorScheme}-licence`);
  });
}
