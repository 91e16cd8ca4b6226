import { useEffect, useState } from 'preact/hooks';
import { type BundledEntry, loadBuiltinCatalogue } from './builtinCatalogue';

export type CatalogueState =
    | { readonly status: 'loading' }
    | { readonly status: 'ready'; readonly entries: readonly BundledEntry[] }
    | { readonly status: 'missing' };

/** Reads the built-in catalogue once, when the calling component mounts. No retry. */
export function useBuiltinCatalogue(): CatalogueState {
    const [state, setState] = useState<CatalogueState>({ status: 'loading' });
    useEffect(() => {
        let live = true;
        loadBuiltinCatalogue().then(
            (entries) => live && setState({ status: 'ready', entries }),
            () => live && setState({ status: 'missing' }),
        );
        return () => {
            live = false;
        };
    }, []);
    return state;
}
