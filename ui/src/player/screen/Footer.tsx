// The footer: the track now playing, the transport buttons with the position, and volume and boost.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { RepeatMode } from '../model/playerState';
import { formatTime } from '../model/timeText';
import { nowPlayingAnnouncement } from '../model/trackAnnouncement';
import { engine } from '../playback/liveEngine';
import { boostSetting, currentId, currentTrack, repeatSetting, shuffleSetting, volumeSetting } from '../state/derived';
import { cardTrackId } from '../state/screenState';
import { patchState } from '../state/store';
import { Slider } from './Slider';

const REPEAT_TITLES: Record<RepeatMode, string> = { 0: 'Без повтора', 1: 'Повтор трека', 2: 'Повтор списка' };

function NowPlaying() {
    const track = currentTrack.value;
    return (
        <div class="now">
            <button
                type="button"
                class="miniart big"
                title="Двойной щелчок: карточка трека"
                aria-label="Карточка трека"
                onDblClick={() => {
                    if (track !== undefined) cardTrackId.value = track.id;
                }}
            >
                ♫
            </button>
            <div>
                <strong>{track?.title ?? 'Выберите композицию'}</strong>
                <small>{track?.artist ?? 'Tarvine Music'}</small>
            </div>
        </div>
    );
}

/** The only part of the screen that follows the position while a track plays. */
function Progress() {
    const shown = engine.shownPosition.value;
    const duration = engine.duration.value;
    const known = Number.isFinite(duration) && duration > 0;
    return (
        <div class="progress">
            <span>{formatTime(shown)}</span>
            <Slider
                label="Позиция"
                min={0}
                max={known ? duration : 1}
                step={0.1}
                value={known ? Math.min(shown, duration) : 0}
                onInput={(seconds) => engine.seekTo(seconds)}
            />
            <span>{formatTime(duration)}</span>
        </div>
    );
}

function Transport() {
    const shuffle = shuffleSetting.value;
    const repeat = repeatSetting.value;
    const playing = engine.playing.value;
    return (
        <div class="transport">
            <div class="buttons">
                <button
                    type="button"
                    class={shuffle ? 'on' : undefined}
                    title="Случайный порядок"
                    aria-label="Случайный порядок"
                    aria-pressed={shuffle}
                    onClick={() => patchState((latest) => ({ shuffle: !latest.shuffle }))}
                >
                    ⤨
                </button>
                <button type="button" title="Предыдущий" aria-label="Предыдущий" onClick={() => engine.stepTrack(-1)}>
                    ⏮
                </button>
                <button
                    type="button"
                    class="play"
                    title={playing ? 'Пауза' : 'Играть'}
                    aria-label={playing ? 'Пауза' : 'Играть'}
                    onClick={() => engine.togglePlay()}
                >
                    {playing ? 'Ⅱ' : '▶'}
                </button>
                <button type="button" title="Следующий" aria-label="Следующий" onClick={() => engine.stepTrack(1)}>
                    ⏭
                </button>
                <button
                    type="button"
                    class={repeat !== 0 ? 'on' : undefined}
                    title={REPEAT_TITLES[repeat] ?? REPEAT_TITLES[0]}
                    aria-label={REPEAT_TITLES[repeat] ?? REPEAT_TITLES[0]}
                    onClick={() =>
                        patchState((latest) => ({ repeat: (((Number(latest.repeat) || 0) + 1) % 3) as RepeatMode }))
                    }
                >
                    {repeat === 1 ? '↻¹' : '↻'}
                </button>
            </div>
            <Progress />
        </div>
    );
}

function SoundControls() {
    const volume = volumeSetting.value;
    const boost = boostSetting.value;
    return (
        <div class="sound-controls">
            <div class="volume">
                <span aria-hidden="true">◖))</span>
                <Slider
                    label="Громкость"
                    min={0}
                    max={1}
                    step={0.01}
                    value={volume}
                    onInput={(value) => patchState({ volume: value })}
                />
                <small>{Math.round(volume * 100)}%</small>
            </div>
            <div class="volume boost">
                <span title="Дополнительное усиление: до +80% фактического сигнала">+50%</span>
                <Slider
                    label="Усиление звука"
                    title="Дополнительное усиление (до +80% сигнала)"
                    min={0}
                    max={50}
                    step={1}
                    value={boost}
                    onInput={(value) => {
                        engine.ensureAudioGraph();
                        patchState({ boost: value });
                    }}
                />
                <small>{boost}%</small>
            </div>
        </div>
    );
}

/**
 * A visually hidden polite live region that says which track started, once per change of the current track: the
 * track restored at start-up is no change, and the position's ticks never touch it.
 */
function TrackAnnouncer() {
    const id = currentId.value;
    const track = currentTrack.value;
    const [text, setText] = useState('');
    const announced = useRef(id);
    useEffect(() => {
        // A track not in the library yet is announced once it is.
        if (id === announced.current || track === undefined) return;
        announced.current = id;
        setText(nowPlayingAnnouncement(track));
    }, [id, track]);
    return (
        <div class="visually-hidden" aria-live="polite">
            {text}
        </div>
    );
}

export function Footer() {
    return (
        <footer>
            <NowPlaying />
            <Transport />
            <SoundControls />
            <TrackAnnouncer />
        </footer>
    );
}
