// Local preferences. A storage that is missing or throws counts as empty on
// reading and is skipped on writing: preferences are never worth an error.
export function readPref(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writePref(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // nothing to report
  }
}
