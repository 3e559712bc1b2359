import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { viteSingleFile } from 'vite-plugin-singlefile';
import type { Plugin } from 'vite';
import { contentSecurityPolicy } from './src/lib/csp.ts';
import { DEFAULT_VOICE_ORIGIN, voiceAddresses } from './src/lib/voice-origin.ts';

// The voice server's https origin (port kept), set by the CMake build from its
// KELO_VOICE_ORIGIN. A malformed one stops the build here rather than in the page.
const voiceOrigin = process.env.KELO_VOICE_ORIGIN || DEFAULT_VOICE_ORIGIN;
voiceAddresses(voiceOrigin);

function pagePolicy(): Plugin {
  return {
    name: 'kelo-page-policy',
    transformIndexHtml: (html) => html.replace('%KELO_CSP%', contentSecurityPolicy(voiceOrigin)),
  };
}

// One self-contained index.html: the shell embeds exactly one document, so every
// script, style, font and picture has to be inline.
export default defineConfig({
  define: { 'import.meta.env.KELO_VOICE_ORIGIN': JSON.stringify(voiceOrigin) },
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
