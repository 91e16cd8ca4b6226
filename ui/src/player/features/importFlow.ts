// Adding the user's own files or folders to the library.
import { signal } from '@preact/signals';
import { invokeCommand, listenHostEvent, type OpenDialogOptions, openFileDialog, toPathList } from '../../shell/bridge';
import type { PlayerState } from '../model/playerState';
import { appendTracks, trackIds } from '../model/recordArray';
import type { TrackRecord } from '../model/trackRecord';
import { showFailure, showNotice } from '../state/noticeState';
import { currentView } from '../state/screenState';
import { patchState } from '../state/store';
import { withIdsAdded } from './playlists';

export type ImportKind = 'files' | 'folder';

export const AUDIO_EXTENSIONS = ['mp3', 'wav', 'flac', 'ogg', 'm4a', 'aac', 'opus'] as const;

export const DIALOG_OPTIONS: Readonly<Record<ImportKind, OpenDialogOptions>> = {
    folder: { directory: true, multiple: false },
    files: { directory: false, multiple: true, filters: [{ name: 'Аудио', extensions: AUDIO_EXTENSIONS }] },
};

export interface ImportProgress {
    readonly done: number;
    readonly total: number;
}

/** Imports under way, by the id their progress events carry. */
export const importsRunning = signal<ReadonlyMap<string, ImportProgress | null>>(new Map());

function setProgress(progressId: string, progress: ImportProgress | null | undefined): void {
    const next = new Map(importsRunning.value);
    if (progress === undefined) next.delete(progressId);
    else next.set(progressId, progress);
    importsRunning.value = next;
}

/**
 * The state after an import: records with new ids appended in the order returned, and every
 * returned id added to the playlist that was being viewed when the import started.
 */
export function mergeImported(
    latest: PlayerState,
    records: readonly TrackRecord[],
    viewAtStart: string,
): Partial<PlayerState> {
    const known = trackIds(latest.tracks);
    const added = records.filter((record) => !known.has(record.id) && known.add(record.id));
    const patch: { tracks?: readonly TrackRecord[]; lists?: PlayerState['lists'] } = {};
    if (added.length > 0) {
        patch.tracks = appendTracks(latest.tracks, added);
    }
    if (latest.lists.some((list) => list.id === viewAtStart)) {
        const lists = withIdsAdded(
            latest.lists,
            viewAtStart,
            records.map((record) => record.id),
        );
        if (lists !== latest.lists) patch.lists = lists;
    }
    return patch;
}

export function addedNotice(count: number): string {
    return `Добавлено: ${count}`;
}

export async function importFromDisk(kind: ImportKind): Promise<void> {
    const viewAtStart = currentView.value;
    let paths: string[] | null;
    try {
        paths = toPathList(await openFileDialog(DIALOG_OPTIONS[kind]));
    } catch (error) {
        showFailure(error);
        return;
    }
    if (paths === null || paths.length === 0) {
        return;
    }
    await importPaths(paths, viewAtStart);
}

/**
 * Imports files or folders chosen anywhere (the dialog, the program's command line, a drop on the window) with
 * progress and a notice; answers the records, or null after reporting the failure.
 */
export async function importPaths(
    paths: readonly string[],
    viewAtStart: string = currentView.value,
): Promise<TrackRecord[] | null> {
    const progressId = crypto.randomUUID();
    setProgress(progressId, null);
    let stopListening = () => {};
    let records: TrackRecord[];
    try {
        stopListening = await listenHostEvent<{ progressId?: string } & ImportProgress>('import-progress', (event) => {
            if (event.progressId === progressId && importsRunning.value.has(progressId)) {
                setProgress(progressId, { done: event.done, total: event.total });
            }
        });
        records = await invokeCommand<TrackRecord[]>('import_tracks', { paths, progressId });
    } catch (error) {
        showFailure(error);
        return null;
    } finally {
        stopListening();
        setProgress(progressId, undefined);
    }
    patchState((latest) => mergeImported(latest, records, viewAtStart));
    showNotice(addedNotice(records.length));
    return records;
}
