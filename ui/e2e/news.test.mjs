// The News page in Chromium with the fake shell: its states, the reading view,
// the rubric filter, Escape, the launcher's link command and the cover crop.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { openPage, snapshot, useBrowser } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../test-results/', import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let browser;
let server;
useBrowser((b, s) => {
  browser = b;
  server = s;
});

const text = (title, summary = '', fallback = false) => ({ title, summary, fallback });
function post(id, source, title, over = {}) {
  const t = text(title, `Summary of ${title}`);
  return { id, source, date: 1760000000, en: t, ru: t, uk: t, pl: t, cs: t, de: t, cover: null, unread: false, ...over };
}
const loaded = { loaded: true, outdated: false, problem: null };
const news = (posts, over = {}) => ({ posts, site: loaded, steam: loaded, loading: false, ...over });

async function withNews(newsRecord, fn, setup = {}) {
  const { page, context, errors } = await openPage(browser, server, {
    query: '?screen=news',
    answers: { get_snapshot: { ok: true, value: snapshot(1, { news: newsRecord }) }, ...(setup.answers || {}) },
  });
  try {
    await page.waitForSelector('[data-c="news"]');
    await fn(page);
    // This browser has no cover scheme: a cover's load (plain, or for its tinted copy) fails.
    const expected = (e) =>
      ['favicon', '404', 'ERR_UNKNOWN_URL_SCHEME', 'ERR_FAILED'].some((s) => e.includes(s)) || e.includes("image at 'cover://");
    assert.deepEqual(errors.filter((e) => !expected(e)), []);
  } finally {
    await context.close();
  }
}

// The screen has flown in and the page has laid out at the current size; the skeleton's pulse
// runs for ever and is not waited for.
const settled = (page) =>
  page.evaluate(async () => {
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);
const stateOf = (page) => page.getAttribute('[data-c="news"]', 'data-state');
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-c'));

describe('news page', () => {
  it('shows its states: skeleton, empty, failed with retry, list', async () => {
    const cases = [
      { name: 'no record yet', record: null, state: 'loading' },
      { name: 'both loaded, no posts', record: news([]), state: 'empty' },
      {
        name: 'site unreachable, steam idle',
        record: news([], { site: { loaded: false, outdated: false, problem: 'UNREACHABLE' }, steam: { loaded: false, outdated: false, problem: null } }),
        state: 'failed',
      },
      {
        name: 'no key is not a failure',
        record: news([], { site: { loaded: false, outdated: false, problem: 'NO_KEY' }, steam: loaded }),
        state: 'empty',
      },
      {
        name: 'newer format',
        record: news([], { steam: { loaded: false, outdated: false, problem: 'NEWER_VERSION' } }),
        state: 'failed',
        newer: true,
      },
      { name: 'posts', record: news([post('p1', 'SITE', 'One')]), state: 'list' },
    ];
    for (const c of cases) {
      await withNews(c.record, async (page) => {
        assert.equal(await stateOf(page), c.state, c.name);
        assert.equal(await calls(page, 'refresh_news').then((a) => a[0]?.force), false, c.name);
        if (c.state === 'loading') {
          assert.equal(await page.getAttribute('[data-c="skeleton"]', 'aria-busy'), 'true');
          assert.equal(await page.getAttribute('[data-c="skeleton"]', 'aria-label'), 'Loading news');
          await page.screenshot({ path: `${SHOTS}news-loading.png` });
        }
        if (c.newer) {
          assert.equal(await page.textContent('[data-c="newer"]'), 'DayZ news uses a newer format: update the launcher to see it');
          assert.equal(await page.locator('[data-c="retry"]').count(), 0);
        } else if (c.state === 'failed') {
          assert.match(await page.textContent('[data-c="failed"]'), /News did not load/);
          await page.click('[data-c="retry"]');
          assert.deepEqual((await calls(page, 'refresh_news')).at(-1), { force: true });
        }
        if (c.state === 'empty') assert.match(await page.textContent('[data-c="empty"]'), /No news yet/);
      });
    }
  });

  it('fits its loading skeleton in the screen at both window sizes', async () => {
    for (const [width, height] of [[1280, 720], [1600, 900]]) {
      await withNews(null, async (page) => {
        await page.setViewportSize({ width, height });
        await settled(page);
        const size = `${width}×${height}`;
        assert.equal(await stateOf(page), 'loading', size);
        assert.deepEqual((await page.evaluate(() => window.__measure())).cuts, [], size);
        const fit = await page.evaluate(() => {
          const screen = document.querySelector('main.scr');
          const rows = [...document.querySelectorAll('[data-c="skeleton"] .sk')].map((el) => el.getBoundingClientRect());
          return {
            bottom: Math.max(...rows.map((r) => r.bottom)),
            screen: screen.getBoundingClientRect().bottom,
            overflow: screen.scrollHeight - screen.clientHeight,
            shortest: Math.min(...rows.map((r) => r.height)),
          };
        });
        assert.ok(fit.bottom <= fit.screen + 0.5, `${size}: the skeleton ends at ${fit.bottom}, the screen at ${fit.screen}`);
        assert.equal(fit.overflow, 0, `${size}: the screen does not scroll`);
        assert.ok(fit.shortest > 40, `${size}: every block keeps its shape (${fit.shortest} px)`);
      });
    }
  });

  it('reads a post: marks it read, opens its link through the launcher, shows a refusal, steps back with Escape', async () => {
    const posts = [
      post('p1', 'SITE', 'Wipe on Friday', { unread: true }),
      post('p2', 'STEAM', 'Update 1.28', { en: text('Update 1.28', 'Patch notes', true) }),
      post('p3', 'SITE', '<b>not bold</b>'),
    ];
    await withNews(
      news(posts),
      async (page) => {
        assert.equal(await page.textContent('[data-c="new"]'), '1\u00a0new');
        // Outside text stays text.
        assert.equal(await page.locator('[data-c="card"] b').count(), 0);
        await page.screenshot({ path: `${SHOTS}news-front.png` });

        await page.click('[data-c="all-posts"]');
        await page.click('[data-c="card"][data-id="p1"]');
        assert.deepEqual(await calls(page, 'mark_news_read'), [{ ids: ['p1'] }]);
        assert.equal(await focused(page), 'screen-title');
        assert.equal(await page.textContent('[data-c="position"]'), '1 / 3');
        assert.match(await page.textContent('[data-c="next"]'), /→ Next: Update 1.28/);

        await page.click('[data-c="read-on"]');
        assert.deepEqual(await calls(page, 'open_news'), [{ id: 'p1', language: 'en' }]);
        assert.equal(
          await page.textContent('[data-c="post-error"]'),
          'This post is no longer in the feed',
        );
        await page.screenshot({ path: `${SHOTS}news-post.png` });

        // The following post is a Steam one in English only.
        await page.click('[data-c="next"]');
        assert.match(await page.textContent('[data-c="read-on"]'), /Read on Steam/);
        assert.equal(await page.locator('[data-c="article"] [data-c="untranslated"]').count(), 1);
        assert.equal(await calls(page, 'mark_news_read').then((a) => a.length), 1, 'a read post is not marked again');

        // Escape: the post closes back to the list, the list back to the front page, then home.
        await page.keyboard.press('Escape');
        assert.equal(await page.locator('[data-c="post"]').count(), 0);
        assert.equal(await page.locator('[data-c="rows"]').count(), 1);
        assert.equal(await focused(page), 'screen-title');
        await page.keyboard.press('Escape');
        assert.equal(await page.locator('[data-c="front"]').count(), 1);
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[data-c="news"]'));
      },
      { answers: { open_news: { ok: false, error: { code: 'NEWS_NOT_FOUND' } } } },
    );
  });

  it('filters by rubric, opens cards by key, and moves the filter when its rubric goes', async () => {
    const posts = [post('s1', 'SITE', 'Site one'), post('d1', 'STEAM', 'Steam one', { unread: true }), post('s2', 'SITE', 'Site two')];
    await withNews(news(posts), async (page) => {
      await page.click('[data-c="all-posts"]');
      const rubrics = await page.locator('[data-c="rubric"]').allTextContents();
      assert.deepEqual(rubrics.map((r) => r.replace(/\s+/g, ' ').trim()), ['All 3', 'Server 2', 'DayZ · Steam 1']);
      assert.equal(await page.locator('[data-rubric="DayZ · Steam"] [data-c="rubric-unread"]').count(), 1);
      assert.match(await page.textContent('[data-c="unread-note"]'), /1\u00a0new · the square marks unread/);

      await page.click('[data-rubric="Server"]');
      assert.equal(await page.getAttribute('[data-rubric="Server"]', 'aria-pressed'), 'true');
      assert.equal(await page.locator('[data-c="rows"] [data-c="card"]').count(), 2);
      assert.equal(await page.textContent('[data-c="count"]'), '2\u00a0posts · newest first');

      // The site's posts vanish: the filter takes the rubric now in the same place.
      await page.evaluate((p) => window.__fake.emit('snapshot', p), snapshot(2, { news: news([posts[1]]) }));
      await page.waitForFunction(() => document.querySelector('[data-rubric="DayZ · Steam"]')?.getAttribute('aria-pressed') === 'true');
      assert.equal(await page.textContent('[data-c="count"]'), '1\u00a0post · newest first');

      // Enter on a focused card opens it.
      await page.focus('[data-c="rows"] [data-c="card"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-c="post"]');
      assert.deepEqual(await calls(page, 'mark_news_read'), [{ ids: ['d1'] }]);
    });
  });

  it('crops the map by the id when a post has no cover, and falls back from a broken cover', async () => {
    const posts = [post('a', 'SITE', 'Crop'), post('b', 'SITE', 'Broken', { cover: 'gone.jpg' })];
    await withNews(news(posts), async (page) => {
      assert.equal(await page.getAttribute('[data-c="card"][data-id="a"] [data-c="pic"]', 'data-crop'), '1250,650');
      // No cover scheme here, so the cover fails and the crop shows instead.
      await page.waitForSelector('[data-c="card"][data-id="b"] [data-c="crop"]');
      assert.equal(await page.locator('[data-c="card"][data-id="b"] [data-c="cover"]').count(), 0);
    });
  });

  it('shows the map crop as a night-tinted copy, made once and shared by the crops', async () => {
    const posts = [post('a', 'SITE', 'One'), post('b', 'SITE', 'Two'), post('c', 'SITE', 'Three')];
    await withNews(news(posts), async (page) => {
      const crops = page.locator('[data-c="crop"] img');
      await page.waitForFunction(() => [...document.querySelectorAll('[data-c="crop"] img')].every((i) => i.dataset.tinted === '1'));
      const sources = await crops.evaluateAll((imgs) => imgs.map((i) => i.getAttribute('src')));
      assert.equal(sources.length, 3);
      assert.match(sources[0], /^blob:/);
      assert.equal(new Set(sources).size, 1);
      // The copy is the embedded grey map at full size, every channel through the look: each
      // pixel is the look of one grey level, so blue leads green leads red.
      const copy = await page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        const c = document.createElement('canvas');
        [c.width, c.height] = [img.naturalWidth, img.naturalHeight];
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const data = g.getImageData(0, 0, c.width, c.height).data;
        const samples = [];
        for (let i = 0; i < 400; i++) {
          const p = ((i * 7919) % (c.width * c.height)) * 4;
          samples.push([data[p], data[p + 1], data[p + 2]]);
        }
        return { size: [c.width, c.height], samples };
      }, sources[0]);
      assert.deepEqual(copy.size, [2200, 1260]);
      const A = [0.750864, 0.799834, 0.881449];
      const looks = new Set(Array.from({ length: 256 }, (_, v) => A.map((a) => Math.round(a * Math.pow(v / 255, 1.25) * 255)).join()));
      const off = copy.samples.filter((px) => !looks.has(px.join()));
      assert.deepEqual(off, []);
      assert.ok(copy.samples.some(([r, g, b]) => b > g && g > r));
    });
  });

  it('marks all as read and shows a refusal', async () => {
    const posts = [post('p1', 'SITE', 'One', { unread: true }), post('p2', 'SITE', 'Two', { unread: true }), post('p3', 'SITE', 'Three')];
    await withNews(
      news(posts),
      async (page) => {
        await page.click('[data-c="mark-all"]');
        assert.deepEqual(await calls(page, 'mark_news_read'), [{ ids: ['p1', 'p2'] }]);
        assert.equal(await page.textContent('[data-c="page-error"]'), 'This post is no longer in the feed');
      },
      { answers: { mark_news_read: { ok: false, error: { code: 'NEWS_NOT_FOUND' } } } },
    );
  });
});
