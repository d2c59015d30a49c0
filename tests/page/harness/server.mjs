// A static server on the loopback interface for the page as the program serves it (dump_page's folder):
// the exact keys only, each with the program's media type and content security policy; anything else 404.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { PAGE_DUMP } from './paths.mjs';

export async function startPageServer() {
  const served = JSON.parse(readFileSync(join(PAGE_DUMP, 'served.json'), 'utf8'));
  const files = new Map();
  for (const [key, type] of Object.entries(served.media_types)) {
    files.set(key, { type, bytes: readFileSync(join(PAGE_DUMP, 'files', key)) });
  }
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://page').pathname;
    const file = request.method === 'GET' ? files.get(path) : undefined;
    if (file === undefined) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': file.type,
      'Content-Security-Policy': served.content_security_policy,
      'X-Content-Type-Options': 'nosniff',
      'Cache-Control': 'no-store',
    });
    response.end(file.bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    csp: served.content_security_policy,
    url: (path) => origin + path,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
