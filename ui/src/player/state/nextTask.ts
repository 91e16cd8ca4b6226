// Long work on the page's thread goes a slice at a time: between slices, frames, input and answers get their turn.

/** Resolves in a task of its own, after whatever the page has queued meanwhile. */
export function nextTask(): Promise<void> {
    return new Promise((resume) => setTimeout(resume, 0));
}
