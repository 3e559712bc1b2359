import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { viteSingleFile } from 'vite-plugin-singlefile';
import type { Plugin } from 'vite';
import { contentSecurityPolicy } from './src/lib/csp.ts';

const voiceHost = process.env.KELO_VOICE_HOST || 'voice.kelo.invalid';

function pagePolicy(): Plugin {
  return {
    name: 'kelo-page-policy',
    transformIndexHtml: (html) => html.replace('%KELO_CSP%', contentSecurityPolicy(voiceHost)),
  };
}

// One self-contained index.html: the shell embeds exactly one document, so every
// script, style, font and picture has to be inline.
export default defineConfig({
  define: { 'import.meta.env.VITE_KELO_VOICE_HOST': JSON.stringify(voiceHost) },
  plugins: [pagePolicy(), svelte(), viteSingleFile({ removeViteModuleLoader: true })],
  build: {
    target: 'es2022',
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    cssCodeSplit: false,
    chunkSizeWarningLimit: 8000,
    reportCompressedSize: false,
    modulePreload: false,
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});
