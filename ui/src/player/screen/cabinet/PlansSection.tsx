// The cabinet's plans and the account's test orders (not for the owner, who needs no plan).
import type { CabinetSession } from '../../features/cabinet';
import { EXTRA_PLAN, FREE_PLAN, formatMegabytes, OWNER_ROLE, planLabel, priceLabel } from '../../model/cabinet';

function Choice(props: { label: string; chosen: boolean; onChoose: () => void }) {
    return (
        <button
            type="button"
            class={props.chosen ? 'primary' : 'ghost'}
            aria-pressed={props.chosen}
            onClick={props.onChoose}
        >
            {props.label}
        </button>
    );
}

export function PlansSection({ session }: { session: CabinetSession }) {
    const profile = session.profile.value;
    if (profile === null || profile.role === OWNER_ROLE) return null;
    const busy = session.busy.value;
    const period = session.period.value;
    const provider = session.provider.value;
    const orders = session.orders.value;
    return (
        <div class="plans-section">
            <h3>Тарифы</h3>
            <div class="choices">
                <Choice label="Месяц" chosen={period === 'month'} onChoose={() => (session.period.value = 'month')} />
                <Choice
                    label="Год · 2 месяца в подарок"
                    chosen={period === 'year'}
                    onChoose={() => (session.period.value = 'year')}
                />
                <Choice
                    label="ЮKassa"
                    chosen={provider === 'yookassa'}
                    onChoose={() => (session.provider.value = 'yookassa')}
                />
                <Choice
                    label="Telegram Stars"
                    chosen={provider === 'stars'}
                    onChoose={() => (session.provider.value = 'stars')}
                />
            </div>
            <div class="plan-grid">
                {session.plans.value.map((plan) => (
                    <div class="plan" key={plan.id}>
                        <b>{planLabel(plan.id)}</b>
                        <span>{formatMegabytes(plan.bytes)}</span>
                        <span>{priceLabel(plan, period, provider)}</span>
                        {plan.id !== FREE_PLAN && (
                            <button
                                type="button"
                                class="ghost"
                                disabled={busy || (plan.id === EXTRA_PLAN && profile.role === FREE_PLAN)}
                                onClick={() => void session.order(plan)}
                            >
                                Тестовый счёт
                            </button>
                        )}
                    </div>
                ))}
            </div>
            <h3>История счетов</h3>
            {orders.length === 0 ? (
                <p>Пока нет счетов</p>
            ) : (
                orders.map((order) => (
                    <div class="artist-track" key={order.id}>
                        <span>{`${planLabel(order.product)} · ${order.amount ?? ''} ${order.currency ?? ''} · ${order.status ?? ''}`}</span>
                        {order.status === 'pending' && (
                            <button type="button" class="ghost" onClick={() => void session.cancel(order.id)}>
                                Отменить
                            </button>
                        )}
                    </div>
                ))
            )}
        </div>
    );
}
