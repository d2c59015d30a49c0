// Runs just before the page's own script in a test build of the program that serves the real page with
// this file added (the pairing test). Uses the page as a user does: opens the Websites tab and asks for a
// pairing code, then hands the code to the test by covering the window with one colour that carries it
// (red = code & 255, green = (code >> 8) & 255, blue = 128 + (code >> 16)). The test pairs a website with
// the code and asks it for a plan; this check waits for the page to list the site and the request in the
// Activity tab, and covers the window with its verdict: green when all was shown, red otherwise.
'use strict';
(() => {
  const GREEN = 'rgb(0, 192, 0)';
  const RED = 'rgb(224, 0, 0)';
  const ORIGIN = 'https://tessarin.app';
  const REQUEST = 'Add a Hadamard gate on q0';
  const byId = (id) => document.getElementById(id);

  function cover(colour, lines) {
    byId('page-check')?.remove();
    const node = document.createElement('div');
    node.id = 'page-check';
    node.style.cssText = `position: fixed; inset: 0; z-index: 99; background: ${colour}; color: #fff;
                          font: 15px/1.5 monospace; padding: 24px; white-space: pre-wrap;`;
    node.textContent = lines.join('\n');
    document.body.append(node);
  }

  async function until(condition, ms) {
    for (const end = Date.now() + ms; Date.now() < end;) {
      if (condition()) return true;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return condition();
  }

  const tabButton = (name) => document.querySelector(`#tabs button[data-tab="${name}"]`);

  async function run() {
    if (!await until(() => !byId('app').hidden && !byId('main').hidden, 30000)) {
      throw new Error('the main view was not shown');
    }
    tabButton('sites').click();
    byId('btn-pair').click();
    if (!await until(() => /^\d{3} \d{3}$/.test(byId('pair-code').textContent) && !byId('pair-box').hidden, 20000)) {
      throw new Error(`no pairing code shown: "${byId('pair-code').textContent}"`);
    }
    const code = Number(byId('pair-code').textContent.replace(' ', ''));
    cover(`rgb(${code & 255}, ${(code >> 8) & 255}, ${128 + (code >> 16)})`, []);

    const listed = () => [...document.querySelectorAll('#paired .site-origin')].some((n) => n.textContent === ORIGIN);
    if (!await until(listed, 60000)) throw new Error('the paired website is not listed');
    tabButton('activity').click();
    const logged = () => [...document.querySelectorAll('#log tr')].some((row) => {
      const cells = [...row.cells].map((cell) => cell.textContent);
      return cells[1] === ORIGIN && cells[2] === '/v1/plan' && cells[5] === REQUEST;
    });
    if (!await until(logged, 60000)) throw new Error('the plan request is not in the Activity tab');
    // The Activity tab itself for the screenshot, then the verdict in one corner.
    byId('page-check').remove();
    const mark = document.createElement('div');
    mark.id = 'page-check';
    mark.style.cssText = `position: fixed; right: 0; bottom: 0; width: 40px; height: 40px; z-index: 99; background: ${GREEN};`;
    document.body.append(mark);
  }

  window.addEventListener('DOMContentLoaded', () => {
    run().catch((error) => cover(RED, [String(error)]));
  });
})();
