// Saving a copy of a track and sharing it, from the track card.

import { publicTrackLink, SERVICE_BASE_URL } from '../../service/client';
import { cloudCatalog } from '../../service/cloudCatalog';
import { cachedAudioUrl } from '../../service/offlineCache';
import { invokeCommand, saveFileDialog } from '../../shell/bridge';
import type { TrackRecord } from '../model/trackRecord';
import { noteCacheFilled } from '../state/cloudTracks';
import { failureText, showNotice } from '../state/noticeState';
import { fileActionBusy } from '../state/screenState';

export const SAVED = 'Трек сохранён';
export const SAVE_FAILED_PREFIX = 'Не удалось сохранить: ';
export const SAVED_TO_CACHE = 'Файл сохранён в офлайн-кэш; начато скачивание';
export const OFFLINE = 'Нет подключения к интернету. Трек можно сохранить локально.';
export const PUBLIC_LINK_COPIED = 'Публичная ссылка скопирована';
export const LOCAL_LINK_COPIED = 'Локальная ссылка скопирована; вне этого ПК не работает';
export const SHOWN_IN_FILE_MANAGER = 'Файл открыт в Проводнике. Прикрепите его в соцсети или мессенджере.';
export const SHARE_FAILED = 'Сохраните MP3 и прикрепите его вручную в соцсети.';

const FORBIDDEN = /[<>:"/\\|?*]/g;

/** The saved copy's name: the title with the nine characters a file name cannot hold replaced, and the file's extension. */
export function savedFileName(track: TrackRecord): { readonly name: string; readonly extension: string } {
    const file = track.file ?? '';
    const dot = file.lastIndexOf('.');
    const tail = dot >= 0 ? file.slice(dot + 1) : '';
    const extension = dot >= 0 && tail.length > 0 ? tail : 'mp3';
    return { name: `${(track.title ?? '').replace(FORBIDDEN, '_')}.${extension}`, extension };
}

/** Starts the webview's download of `url` under `name`, with an anchor that never joins the page. */
function startDownload(url: string, name: string): void {
    const anchor = document.createElement('a');
    anchor.href = url;
    anchor.download = name;
    anchor.click();
}

/** Runs one card action with the file action flag set from its start to its end. */
async function withFileAction(action: () => Promise<void>): Promise<void> {
    fileActionBusy.value = true;
    try {
        await action();
    } finally {
        fileActionBusy.value = false;
    }
}

export function downloadTrack(track: TrackRecord): Promise<void> {
    return withFileAction(async () => {
        try {
            const { name, extension } = savedFileName(track);
            if (track.remoteId !== undefined) {
                if (track.allowDownload === false) throw new Error('Автор не разрешил скачивание');
                const entry = cloudCatalog.value.tracks.find((candidate) => candidate.id === track.remoteId);
                if (entry === undefined) throw new Error('Публикация недоступна');
                const url = await cachedAudioUrl(entry, true);
                if (url === null) throw new Error('Файл недоступен');
                noteCacheFilled();
                startDownload(url, name);
                showNotice(SAVED_TO_CACHE);
                return;
            }
            const destination = await saveFileDialog({
                defaultPath: name,
                filters: [{ name: 'Аудио', extensions: [extension] }],
            });
            if (destination === null) return;
            await invokeCommand('export_track', { id: track.id, destination });
            showNotice(SAVED);
        } catch (error) {
            showNotice(SAVE_FAILED_PREFIX + failureText(error));
        }
    });
}

export function shareTrack(track: TrackRecord): Promise<void> {
    return withFileAction(async () => {
        if (typeof navigator !== 'undefined' && navigator.onLine === false) {
            showNotice(OFFLINE);
            return;
        }
        try {
            if (track.remoteId !== undefined && SERVICE_BASE_URL !== '') {
                await navigator.clipboard.writeText(publicTrackLink(track.remoteId));
                showNotice(SERVICE_BASE_URL.startsWith('https://') ? PUBLIC_LINK_COPIED : LOCAL_LINK_COPIED);
                return;
            }
            await invokeCommand('share_track', { id: track.id });
            showNotice(SHOWN_IN_FILE_MANAGER);
        } catch {
            showNotice(SHARE_FAILED);
        }
    });
}
