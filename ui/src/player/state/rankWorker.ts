// The ranking worker: ranks the titles of a large library in Russian collation away from the page's thread
// (titleRanking.ts), from the stored columns it is handed.
import { CollationRanks } from '../model/collation';
import { storedTitles } from '../model/trackColumns';

interface Job {
    readonly id: number;
    readonly count: number;
    readonly title: string;
    readonly file: string;
    readonly irregularTitles: Record<number, string>;
}

const scope = self as unknown as {
    onmessage: ((event: MessageEvent<Job>) => void) | null;
    postMessage(message: unknown, transfer?: Transferable[]): void;
};

scope.onmessage = ({ data: job }) => {
    try {
        const ranks = new CollationRanks().ranksOf(storedTitles(job.count, job.title, job.file, job.irregularTitles));
        scope.postMessage({ id: job.id, ranks }, [ranks.buffer]);
    } catch (error) {
        scope.postMessage({ id: job.id, error: String(error) });
    }
};
