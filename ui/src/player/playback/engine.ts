// The playback engine: one media element for the page's life, routed through a gain node and a
// limiter, moving through a play queue taken from the view list.
import { batch, computed, effect, signal, untracked } from '@preact/signals';
import type { PlayerState } from '../model/playerState';
import { candidateIds, decideStep } from '../model/queue';
import type { TrackRecord } from '../model/trackRecord';

export const BOOST_UNAVAILABLE = 'Дополнительное усиление недоступно на этом устройстве';
export const PLAY_REFUSED = 'Не удалось воспроизвести файл';
export const FILE_UNAVAILABLE = 'Файл недоступен: ';

const GAIN_TIME_CONSTANT = 0.03;
const SAVE_EVERY_SECONDS = 2;

export function effectiveGain(volume: number, boost: number): number {
    return volume * (1 + boost * 0.016);
}

/** What the engine needs of the media element; the tests hand it a fake. */
export interface MediaElement {
    src: string;
    currentTime: number;
    readonly duration: number;
    /** Set once the source failed to load; the error event reports that. */
    readonly error: unknown;
    volume: number;
    play(): Promise<void>;
    pause(): void;
    load(): void;
    addEventListener(type: 'loadedmetadata' | 'timeupdate' | 'ended' | 'error', listener: () => void): void;
}

export interface EngineDeps {
    readonly state: () => PlayerState;
    readonly patch: (fields: Partial<PlayerState>) => void;
    readonly findTrack: (id: string) => TrackRecord | undefined;
    /** Ids of the present view list, in order. */
    readonly viewIds: () => readonly string[];
    /** The media source of a track; a promise where it must first be fetched (audio kept in the offline cache). */
    readonly sourceUrl: (track: TrackRecord) => string | Promise<string>;
    readonly notice: (text: string) => void;
    readonly createContext: () => AudioContext;
    readonly random: () => number;
}

interface Graph {
    readonly context: AudioContext;
    readonly gain: GainNode;
}

export class PlaybackEngine {
    readonly playing = signal(false);
    readonly shownPosition = signal(0);
    readonly duration = signal(0);
    readonly queue = signal<readonly string[]>([]);

    #media: MediaElement | null = null;
    #graph: Graph | null = null;
    #restorePending = true;
    #lastSaved = 0;
    /** Counts source changes: a source that arrives after a newer one was asked for is dropped. */
    #sourceRequest = 0;

    constructor(private readonly deps: EngineDeps) {}

    get media(): MediaElement | null {
        return this.#media;
    }

    /** Takes the page's one media element; returns a function that stops following the state. */
    attach(media: MediaElement): () => void {
        this.#media = media;
        // The stored position, read now that the state is loaded, waits for the first metadata.
        this.#lastSaved = Number(this.deps.state().position) || 0;
        this.shownPosition.value = this.#lastSaved;
        media.addEventListener('loadedmetadata', () => this.#onMetadata());
        media.addEventListener('timeupdate', () => this.#onTimeUpdate());
        media.addEventListener('ended', () => this.stepTrack(1, true));
        media.addEventListener('error', () => this.#onError());
        // Each effect follows only the values it names, not every change of the record.
        const volume = computed(() => this.deps.state().volume);
        const boost = computed(() => this.deps.state().boost);
        const currentId = computed(() => this.deps.findTrack(this.deps.state().current)?.id ?? '');
        const stopVolume = effect(() => this.#followGain(volume.value, boost.value));
        const stopSource = effect(() => {
            const id = currentId.value;
            const playing = this.playing.value;
            untracked(() => this.#applySource(id, playing));
        });
        return () => {
            stopVolume();
            stopSource();
        };
    }

    ensureAudioGraph(): void {
        const media = this.#media;
        if (media === null) {
            return;
        }
        let context: AudioContext | null = null;
        try {
            let graph = this.#graph;
            if (graph === null) {
                context = this.deps.createContext();
                const source = context.createMediaElementSource(media as HTMLMediaElement);
                const gain = context.createGain();
                const limiter = context.createDynamicsCompressor();
                limiter.threshold.value = -1;
                limiter.knee.value = 0;
                limiter.ratio.value = 20;
                limiter.attack.value = 0.003;
                limiter.release.value = 0.12;
                source.connect(gain);
                gain.connect(limiter);
                limiter.connect(context.destination);
                graph = { context, gain };
                this.#graph = graph;
            }
            media.volume = 1;
            const { volume, boost } = this.deps.state();
            graph.gain.gain.setTargetAtTime(
                effectiveGain(volume, boost),
                graph.context.currentTime,
                GAIN_TIME_CONSTANT,
            );
            graph.context.resume().catch(() => {});
        } catch {
            if (context !== null && this.#graph?.context !== context) {
                context.close().catch(() => {});
            }
            media.volume = this.deps.state().volume;
            this.deps.notice(BOOST_UNAVAILABLE);
        }
    }

    startFromList(track: TrackRecord): void {
        this.ensureAudioGraph();
        this.#restorePending = false;
        this.#lastSaved = 0;
        this.queue.value = [...this.deps.viewIds()];
        if (track.id === this.deps.state().current && this.#media !== null) {
            this.#media.currentTime = 0;
        }
        batch(() => {
            this.deps.patch({ current: track.id, position: 0 });
            this.playing.value = true;
        });
    }

    togglePlay(): void {
        this.ensureAudioGraph();
        if (this.deps.findTrack(this.deps.state().current) !== undefined) {
            this.playing.value = !this.playing.value;
            return;
        }
        const first = this.deps.viewIds()[0];
        const track = first === undefined ? undefined : this.deps.findTrack(first);
        if (track !== undefined) {
            this.startFromList(track);
        }
    }

    stepTrack(step: 1 | -1, atEnd = false): void {
        const state = this.deps.state();
        const outcome = decideStep({
            step,
            atEnd,
            candidates: candidateIds(
                this.queue.value,
                this.deps.viewIds,
                (id) => this.deps.findTrack(id) !== undefined,
            ),
            current: state.current,
            repeat: state.repeat,
            shuffle: state.shuffle,
            hasMedia: this.#media !== null,
            random: this.deps.random,
        });
        const media = this.#media;
        switch (outcome.kind) {
            case 'none':
                return;
            case 'replay':
                if (media !== null) {
                    media.currentTime = 0;
                    this.#play(media);
                }
                return;
            case 'stop':
                this.playing.value = false;
                return;
            case 'play':
                this.#restorePending = false;
                this.#lastSaved = 0;
                if (outcome.restart && media !== null) {
                    media.currentTime = 0;
                    this.#play(media);
                }
                batch(() => {
                    this.deps.patch({ current: outcome.id, position: 0 });
                    this.playing.value = true;
                });
        }
    }

    /** Stops playback and leaves no current track (it left the library): the media element pauses at once. */
    stopCurrent(): void {
        this.#sourceRequest += 1; // a source still being read for it is dropped
        batch(() => {
            this.playing.value = false;
            this.deps.patch({ current: '', position: 0 });
        });
        this.#media?.pause();
        this.shownPosition.value = 0;
    }

    seekTo(seconds: number): void {
        const media = this.#media;
        if (media === null || this.deps.findTrack(this.deps.state().current) === undefined) {
            return;
        }
        media.currentTime = seconds;
        this.shownPosition.value = seconds;
        this.deps.patch({ position: seconds });
    }

    #followGain(volume: number, boost: number): void {
        const media = this.#media;
        if (media === null) {
            return;
        }
        const graph = this.#graph;
        if (graph === null) {
            media.volume = Math.min(1, Math.max(0, Number(volume) || 0));
            return;
        }
        media.volume = 1;
        graph.gain.gain.setTargetAtTime(effectiveGain(volume, boost), graph.context.currentTime, GAIN_TIME_CONSTANT);
    }

    #applySource(currentId: string, playing: boolean): void {
        const media = this.#media;
        const track = currentId === '' ? undefined : this.deps.findTrack(currentId);
        if (media === null || track === undefined) {
            return;
        }
        const request = ++this.#sourceRequest;
        const source = this.deps.sourceUrl(track);
        if (typeof source === 'string') {
            this.#useSource(media, source, playing);
            return;
        }
        source.then(
            (url) => {
                if (request === this.#sourceRequest) this.#useSource(media, url, playing);
            },
            () => {
                if (request === this.#sourceRequest) this.#onError();
            },
        );
    }

    #useSource(media: MediaElement, url: string, playing: boolean): void {
        if (url !== media.src) {
            media.src = url;
            this.duration.value = 0;
            this.shownPosition.value = 0;
            media.load();
        }
        if (playing) {
            this.#play(media);
        } else {
            media.pause();
        }
    }

    #play(media: MediaElement): void {
        media.play().catch((error: unknown) => {
            // A newer load or pause interrupting this start is not a refusal, and a source that
            // failed to load is reported by the error event.
            if ((error instanceof DOMException && error.name === 'AbortError') || media.error !== null) {
                return;
            }
            this.playing.value = false;
            this.deps.notice(PLAY_REFUSED);
        });
    }

    #onMetadata(): void {
        const media = this.#media as MediaElement;
        this.duration.value = media.duration;
        if (this.#restorePending) {
            this.#restorePending = false;
            const limit = Number.isNaN(media.duration) ? 0 : media.duration;
            const time = Math.min(this.#lastSaved, limit);
            media.currentTime = time;
            this.shownPosition.value = time;
        }
    }

    #onTimeUpdate(): void {
        const time = (this.#media as MediaElement).currentTime;
        this.shownPosition.value = time;
        if (Math.abs(time - this.#lastSaved) > SAVE_EVERY_SECONDS) {
            this.#lastSaved = time;
            this.deps.patch({ position: time });
        }
    }

    #onError(): void {
        const track = this.deps.findTrack(this.deps.state().current);
        if (track !== undefined) {
            this.playing.value = false;
            this.deps.notice(FILE_UNAVAILABLE + (track.title ?? ''));
        }
    }
}
