// The cabinet's collections and publishing: a new collection, the files to publish into the chosen one with the
// upload's progress, and the collection's tracks with their link and withdrawal.
import type { CabinetSession } from '../../features/cabinet';
import {
    canCreateCollection,
    canPublish,
    countedCollections,
    formatDateTime,
    formatMegabytes,
    OWNER_ROLE,
} from '../../model/cabinet';

function UploadProgress({ session }: { session: CabinetSession }) {
    const upload = session.upload.value;
    if (upload === null) return null;
    return (
        <div class="upload-progress">
            <span role="status">{`Отправка ${upload.index} из ${upload.count}: ${upload.name}`}</span>
            <progress value={upload.sent} max={upload.total || 1} aria-label="Отправлено байтов" />
        </div>
    );
}

export function PublishingSection({ session }: { session: CabinetSession }) {
    const profile = session.profile.value;
    const mine = session.mine.value;
    const busy = session.busy.value;
    const selected = session.selectedCollection.value;
    const name = session.newCollectionName.value;
    return (
        <div class="publishing">
            <h3>Мои сборники и публикация для всех</h3>
            {profile?.tarvineOwner === true && (
                <p>
                    Tarvine: публикация от имени владельца без покупки подписки, в пределах общего серверного хранилища.
                </p>
            )}
            {profile?.role !== OWNER_ROLE && (
                <form
                    class="new-collection"
                    onSubmit={(event) => {
                        event.preventDefault();
                        if (canCreateCollection(name, mine, profile, busy)) void session.createCollection();
                    }}
                >
                    <input
                        type="text"
                        placeholder="Название нового сборника"
                        aria-label="Название нового сборника"
                        value={name}
                        onInput={(event) => {
                            session.newCollectionName.value = event.currentTarget.value;
                        }}
                    />
                    <button
                        type="submit"
                        class="ghost"
                        disabled={!canCreateCollection(name, mine, profile, busy)}
                        title={`Сборников: ${countedCollections(mine)} из ${profile?.collections ?? 0}`}
                    >
                        Создать сборник
                    </button>
                </form>
            )}
            {mine.collections.length > 0 && (
                <div class="publish-form">
                    <select
                        aria-label="Сборник"
                        value={selected}
                        onChange={(event) => {
                            session.selectedCollection.value = event.currentTarget.value;
                        }}
                    >
                        {mine.collections.map((collection) => (
                            <option key={collection.id} value={collection.id}>
                                {collection.name ?? collection.id}
                            </option>
                        ))}
                    </select>
                    <input
                        type="file"
                        multiple
                        accept=".mp3,audio/mpeg"
                        aria-label="Файлы MP3"
                        onChange={(event) => {
                            session.chosenFiles.value = [...(event.currentTarget.files ?? [])];
                        }}
                    />
                    <label>
                        <input
                            type="checkbox"
                            checked={session.allowDownload.value}
                            onChange={(event) => {
                                session.allowDownload.value = event.currentTarget.checked;
                            }}
                        />{' '}
                        Разрешить скачивание
                    </label>
                    <button
                        type="button"
                        class="primary"
                        disabled={!canPublish(session.chosenFiles.value.length, selected, profile, busy)}
                        onClick={() => void session.publish()}
                    >
                        Опубликовать
                    </button>
                    <UploadProgress session={session} />
                </div>
            )}
            {mine.tracks
                .filter((track) => track.collection_id === selected)
                .map((track) => (
                    <div class="artist-track" key={track.id}>
                        <span>
                            {`${track.title ?? ''} · ${formatMegabytes(track.bytes)} ${track.expires === undefined ? '' : `· до ${formatDateTime(track.expires)}`}`}
                        </span>
                        <button
                            type="button"
                            class="ghost"
                            title="Локальная тестовая ссылка"
                            aria-label={`Локальная тестовая ссылка: ${track.title ?? ''}`}
                            onClick={() => void session.copyLink(track.id)}
                        >
                            ↗
                        </button>
                        <button
                            type="button"
                            class="ghost"
                            title="Снять с публикации"
                            aria-label={`Снять с публикации: ${track.title ?? ''}`}
                            onClick={() => void session.withdraw(track.id)}
                        >
                            ×
                        </button>
                    </div>
                ))}
        </div>
    );
}
