// Stand-in for the page's script until the interface is built: asks the program to show the window once
// the first frame is drawn, as the finished page will.
'use strict';
requestAnimationFrame(() => requestAnimationFrame(() => {
  window.__TESSARIN__.invoke('ui_ready').catch(() => {});
}));
