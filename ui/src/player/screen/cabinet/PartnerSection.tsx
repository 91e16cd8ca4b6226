// The cabinet's partner programme: the code to invite with and what it earned.
import type { CabinetSession } from '../../features/cabinet';
import { partnerSums } from '../../model/cabinet';

export function PartnerSection({ session }: { session: CabinetSession }) {
    const partner = session.partner.value;
    if (partner === null) return null;
    const { earned, available } = partnerSums(partner.rewards);
    return (
        <div class="partner-section">
            <h3>KELVO PLAY Partner</h3>
            <p>
                {`${partner.enabled === true ? `Программа ${partner.mode ?? ''}` : 'Программа пока отключена'} · Приглашено: ${partner.invited ?? 0}`}
            </p>
            <p>{`Код: ${partner.code ?? ''}`}</p>
            <button type="button" class="ghost" onClick={() => void session.copyPartnerCode()}>
                Копировать код
            </button>
            <p>{`Начислено: ${earned} ₽ · Доступно: ${available} ₽`}</p>
            <small>Денежные выплаты пока не подключены.</small>
        </div>
    );
}
