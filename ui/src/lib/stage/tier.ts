// Which drawing the webview can carry: a shader on a real GPU, plain canvas
// drawing on a software renderer, or fixed pictures without a canvas at all.
export type Tier = 'gpu' | 'soft' | 'none';

const SOFTWARE = /swiftshader|llvmpipe|software|softpipe/i;

export function tierForRenderer(name: string): Tier {
  return SOFTWARE.test(name) ? 'soft' : 'gpu';
}

export interface TierChoice {
  tier: Tier;
  renderer: string;
}

/**
 * Probes the document once; the probe's WebGL context is released before returning.
 * `shellRenderer` is the display's renderer as the shell found it: WebGL hides the real name
 * behind a generic one, so where the shell knows it, it decides.
 */
export function chooseTier(doc: Document = document, shellRenderer: string | null = null): TierChoice {
  try {
    const flat = doc.createElement('canvas').getContext('2d');
    if (!flat) return { tier: 'none', renderer: 'no canvas' };
  } catch {
    return { tier: 'none', renderer: 'no canvas' };
  }
  // A software renderer needs no WebGL probe: its shader would run on the CPU.
  if (shellRenderer && tierForRenderer(shellRenderer) === 'soft') return { tier: 'soft', renderer: shellRenderer };
  try {
    const canvas = doc.createElement('canvas');
    const gl = (canvas.getContext('webgl') ?? canvas.getContext('experimental-webgl')) as WebGLRenderingContext | null;
    if (!gl) return { tier: 'soft', renderer: 'no WebGL' };
    const debug = gl.getExtension('WEBGL_debug_renderer_info');
    const name = String(gl.getParameter(debug ? debug.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    if (tierForRenderer(name) === 'soft') return { tier: 'soft', renderer: name };
    return { tier: 'gpu', renderer: shellRenderer || name };
  } catch {
    return { tier: 'soft', renderer: 'WebGL failed' };
  }
}
