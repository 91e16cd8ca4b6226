// The notice line: the notice state's one message, with a button that hides it.
import { notice, showNotice } from '../state/noticeState';

export function Notice() {
    const text = notice.value;
    if (text === '') {
        return null;
    }
    return (
        <div class="toast" role="status">
            <span>{text}</span>
            <button type="button" onClick={() => showNotice('')}>
                ×
            </button>
        </div>
    );
}
