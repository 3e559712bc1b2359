export async function runProbe(): Promise<void> {}
