// Adding the user's own files or folders to the library.
export type ImportKind = 'files' | 'folder';

export function importFromDisk(_kind: ImportKind): void {
    // The import flow arrives with its issue; the buttons stay without effect until then.
}
