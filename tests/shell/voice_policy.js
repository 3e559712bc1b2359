// Added to the blank page by the voice policy test: a request to an address no policy allows is
// refused before it leaves, and the refusal names the policy it broke, the window's own (the
// blank page has none of its own). Reported as the step "policies".
(async () => {
  const shell = window.__KELO_SHELL__;
  const policies = [];
  document.addEventListener('securitypolicyviolation', (e) => policies.push(e.originalPolicy));
  if (document.readyState === 'loading') await new Promise((r) => document.addEventListener('DOMContentLoaded', r, { once: true }));
  try {
    await fetch('https://refused.invalid/');
  } catch {
    // refused by the policy
  }
  for (let i = 0; i < 100 && policies.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  await shell.invoke('test_report', { step: 'policies', value: policies });
})();
