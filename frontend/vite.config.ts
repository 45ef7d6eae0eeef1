import { defineConfig, type Plugin } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// The demo mode (`npm run demo`) serves the same page with the demo entry in place of the client's,
// so the stand-in bridge and its data are reachable only in that mode.
const demoEntry = (): Plugin => ({
  name: 'tamsel-demo-entry',
  // Before the page's scripts are gathered, so a demo build bundles the demo entry too.
  transformIndexHtml: { order: 'pre', handler: (html) => html.replace('/src/main.ts', '/src/demo/main.ts') },
});

// The client embeds dist as it is: one page, one script, one stylesheet, with names that do not
// change between builds (the embedding build lists the files). A demo build goes elsewhere.
export default defineConfig(({ mode }) => ({
  plugins: [vue(), ...(mode === 'demo' ? [demoEntry()] : [])],
  build: {
    outDir: mode === 'demo' ? 'dist-demo' : 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index.js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
}));
