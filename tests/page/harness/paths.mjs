// Where the tests find their inputs: CTest passes them in the environment; run by hand from the source
// tree (node --test tests/page/) they default to the build folder's.
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';

export const SOURCE_DIR = fileURLToPath(new URL('../../../', import.meta.url));
const BUILD_DIR = join(SOURCE_DIR, 'build');

export const PAGE_DUMP = process.env.TESSARIN_PAGE_DUMP ?? join(BUILD_DIR, 'page-dump');
export const NODE_MODULES = process.env.TESSARIN_PAGE_MODULES ?? join(BUILD_DIR, 'npm/page_tests/node_modules');
export const CHROMIUM = process.env.TESSARIN_CHROMIUM ?? '/usr/bin/chromium';
export const ARTEFACTS = process.env.TESSARIN_ARTEFACTS ?? join(BUILD_DIR, 'test-artefacts');
// The shell's script interface: the very file the program injects into its web view.
export const SHELL_INTERFACE = join(SOURCE_DIR, 'src/platform/shell_interface.js');
// The base model's licence as the program answers it.
export const LICENCE = join(SOURCE_DIR, 'resources/llama-3.2-community-license.txt');
