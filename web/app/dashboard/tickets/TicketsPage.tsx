// Tickets (`/dashboard/tickets/`; with `?id=` the conversation). The list drops superseded
// loads; the conversation reloads silently every 10 s and when the window becomes visible. Create,
// reply and close are single-flight.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useSearchParams } from "react-router";
import { closeTicket, fetchTickets, getTicket, replyTicket, saveTicket } from "../../../lib/api/panel-api";
import { showError, showInfo } from "../../../lib/toast";
import { BUTTON, CARD, FIELD, PRIMARY, formatDate, mappedOr, type Rec } from "../account/ui";
import { ConfirmDialog } from "../order/ConfirmDialog";
import { columnsFor, filterTickets, pageSize, pendingCount, replyRefused } from "./tickets-logic";

const LEVELS = [0, 1, 2] as const;
export const CONVERSATION_REFRESH_MS = 10_000;

function useColumns(): number {
  const [columns, setColumns] = useState(() => columnsFor(window.innerWidth));
  useEffect(() => {
    const update = () => setColumns(columnsFor(window.innerWidth));
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return columns;
}

function StatusBadges({ ticket }: { ticket: Rec }) {
  const { t } = useTranslation();
  const open = ticket.status === 0;
  return (
    <span className="flex flex-wrap gap-1 text-xs">
      <span className={"rounded-full px-2 py-0.5 " + (open ? "bg-emerald-100 text-emerald-800" : "bg-slate-100 text-slate-600")}>
        {open ? t("account.tickets.open") : t("account.tickets.closed")}
      </span>
      {open ? (
        <span className="rounded-full bg-amber-100 px-2 py-0.5 text-amber-800">
          {ticket.reply_status === 1 ? t("account.tickets.awaiting") : t("account.tickets.replied")}
        </span>
      ) : null}
      <span className="rounded-full bg-slate-100 px-2 py-0.5 text-slate-700">{t("account.tickets.levels.l" + (Number(ticket.level) || 0))}</span>
    </span>
  );
}

function CreateTicket({ onCreated }: { onCreated(): void }) {
  const { t } = useTranslation();
  const [subject, setSubject] = useState("");
  const [message, setMessage] = useState("");
  const [level, setLevel] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async () => {
    if (busy) return;
    if (subject.trim() === "") return setError(t("account.tickets.enterSubject"));
    if (message.trim() === "") return setError(t("account.tickets.enterMessage"));
    setError(null);
    setBusy(true);
    try {
      await saveTicket(subject.trim(), level, message.trim());
      showInfo(t("account.tickets.created"));
      setSubject("");
      setMessage("");
      onCreated();
    } catch (e) {
      setError(mappedOr(e, t("account.tickets.createFailed")));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={CARD + " flex flex-col gap-3"} data-testid="ticket-create">
      <h2 className="font-semibold">{t("account.tickets.create")}</h2>
      <input className={FIELD} data-testid="ticket-subject" placeholder={t("account.tickets.subject")} value={subject} onChange={(e) => setSubject(e.target.value)} />
      <select className={FIELD} aria-label={t("account.tickets.level")} value={level} onChange={(e) => setLevel(Number(e.target.value))}>
        {LEVELS.map((l) => (
          <option key={l} value={l}>{t("account.tickets.levels.l" + l)}</option>
        ))}
      </select>
      <textarea className={FIELD} data-testid="ticket-message" rows={4} placeholder={t("account.tickets.message")} value={message} onChange={(e) => setMessage(e.target.value)} />
      {error ? <p role="alert" className="text-sm text-red-700">{error}</p> : null}
      <button type="button" className={PRIMARY} data-testid="ticket-send" disabled={busy} onClick={() => void submit()}>{t("account.tickets.send")}</button>
    </div>
  );
}

function TicketList() {
  const { t, i18n } = useTranslation();
  const [tickets, setTickets] = useState<Rec[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [level, setLevel] = useState<number | null>(null);
  const [page, setPage] = useState(0);
  const [creating, setCreating] = useState(false);
  const generation = useRef(0);
  const columns = useColumns();

  const load = () => {
    const mine = ++generation.current;
    setFailed(null);
    fetchTickets()
      .then((list) => {
        if (mine === generation.current) setTickets(list as Rec[]);
      })
      .catch((e) => {
        if (mine === generation.current) setFailed(mappedOr(e, t("account.profile.loadFailed")));
      });
  };
  useEffect(load, []);

  const shown = filterTickets(tickets ?? [], query, level);
  const size = pageSize(columns);
  const pages = Math.max(1, Math.ceil(shown.length / size));
  const current = Math.min(page, pages - 1);

  return (
    <>
      <div className="mt-4 flex flex-wrap items-center gap-2">
        <input className={FIELD + " max-w-xs"} placeholder={t("account.tickets.search")} value={query} onChange={(e) => { setQuery(e.target.value); setPage(0); }} />
        <select className={FIELD + " max-w-[10rem]"} value={level ?? ""} onChange={(e) => { setLevel(e.target.value === "" ? null : Number(e.target.value)); setPage(0); }}>
          <option value="">{t("account.tickets.allLevels")}</option>
          {LEVELS.map((l) => <option key={l} value={l}>{t("account.tickets.levels.l" + l)}</option>)}
        </select>
        {tickets ? <span className="text-sm text-slate-500" data-testid="tickets-pending">{t("account.tickets.pending", { count: pendingCount(tickets) })}</span> : null}
        <span className="grow" />
        <button type="button" className={PRIMARY} data-testid="ticket-new" onClick={() => setCreating((c) => !c)}>{t("account.tickets.create")}</button>
      </div>
      {creating ? (
        <div className="mt-4">
          <CreateTicket onCreated={() => { setCreating(false); load(); }} />
        </div>
      ) : null}
      {failed ? (
        <div role="alert" className="mt-4 flex items-center gap-3 text-sm text-red-700">
          <span>{failed}</span>
          <button type="button" className={BUTTON} onClick={load}>{t("common.actions.retry")}</button>
        </div>
      ) : tickets === null ? (
        <div className="mt-4 h-40 animate-pulse rounded-2xl bg-slate-100 dark:bg-slate-800" />
      ) : tickets.length === 0 ? (
        <div className="mt-8 text-center">
          <p className="font-medium">{t("account.tickets.empty")}</p>
          <p className="text-sm text-slate-500">{t("account.tickets.emptyHint")}</p>
        </div>
      ) : shown.length === 0 ? (
        <p className="mt-8 text-center text-sm text-slate-500">{t("account.tickets.noMatch")}</p>
      ) : (
        <>
          <div className="mt-4 grid gap-3 md:grid-cols-2 xl:grid-cols-3" data-testid="ticket-list">
            {shown.slice(current * size, current * size + size).map((ticket) => (
              <Link key={String(ticket.id)} to={"/dashboard/tickets/?id=" + encodeURIComponent(String(ticket.id))} className={CARD + " flex flex-col gap-2 hover:border-slate-400"} data-testid="ticket-card">
                <span className="font-medium">{String(ticket.subject ?? "")}</span>
                <StatusBadges ticket={ticket} />
                <span className="text-xs text-slate-500">{formatDate(ticket.updated_at ?? ticket.created_at, i18n.language, true)}</span>
              </Link>
            ))}
          </div>
          {pages > 1 ? (
            <div className="mt-4 flex items-center justify-center gap-3 text-sm">
              <button type="button" className={BUTTON} disabled={current === 0} onClick={() => setPage(current - 1)}>{t("account.history.previous")}</button>
              <span>{current + 1} / {pages}</span>
              <button type="button" className={BUTTON} disabled={current >= pages - 1} onClick={() => setPage(current + 1)}>{t("account.history.next")}</button>
            </div>
          ) : null}
        </>
      )}
    </>
  );
}

function Conversation({ id }: { id: string }) {
  const { t, i18n } = useTranslation();
  const [ticket, setTicket] = useState<Rec | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [reply, setReply] = useState("");
  const [extra, setExtra] = useState<Rec[]>([]);
  const [sending, setSending] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [closing, setClosing] = useState(false);
  const generation = useRef(0);
  const bottom = useRef<HTMLDivElement | null>(null);

  const load = async (silent: boolean) => {
    const mine = ++generation.current;
    try {
      const detail = await getTicket(id);
      if (mine !== generation.current) return;
      if (!detail || detail.id === undefined) throw new Error(t("account.tickets.notFound"));
      setTicket(detail);
      setExtra([]);
      setFailed(null);
    } catch (e) {
      if (mine === generation.current && !silent) setFailed(mappedOr(e, t("account.tickets.loadFailed")));
    }
  };

  useEffect(() => {
    void load(false);
    const timer = window.setInterval(() => void load(true), CONVERSATION_REFRESH_MS);
    const visible = () => {
      if (document.visibilityState === "visible") void load(true);
    };
    document.addEventListener("visibilitychange", visible);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", visible);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);

  const messages = [...((ticket?.message as Rec[] | undefined) ?? []), ...extra];
  useLayoutEffect(() => {
    bottom.current?.scrollIntoView?.({ block: "end" });
  }, [messages.length]);

  if (failed && !ticket) {
    return (
      <div role="alert" className="mt-4 flex items-center gap-3 text-sm text-red-700">
        <span>{failed}</span>
        <button type="button" className={BUTTON} onClick={() => void load(false)}>{t("common.actions.retry")}</button>
      </div>
    );
  }
  if (!ticket) return <div className="mt-4 h-40 animate-pulse rounded-2xl bg-slate-100 dark:bg-slate-800" />;
  const closed = ticket.status !== 0;

  const send = async () => {
    const text = reply.trim();
    if (text === "" || sending) return;
    setSending(true);
    try {
      const answer = await replyTicket(id, text);
      if (replyRefused(answer)) return;
      setExtra((list) => [...list, { id: "local-" + Date.now(), is_me: true, message: text, created_at: Math.floor(Date.now() / 1000) }]);
      setReply("");
      void load(true);
    } catch (e) {
      showError(mappedOr(e, t("account.tickets.loadFailed")));
    } finally {
      setSending(false);
    }
  };

  const close = async () => {
    if (closing) return;
    setClosing(true);
    try {
      await closeTicket(id);
      setConfirming(false);
      await load(false);
    } catch (e) {
      showError(mappedOr(e, t("account.tickets.loadFailed")));
    } finally {
      setClosing(false);
    }
  };

  return (
    <div className="mt-4 flex flex-col gap-4" data-testid="ticket-conversation">
      <div className="flex flex-wrap items-center gap-3">
        <Link to="/dashboard/tickets/" className={BUTTON}>{t("account.tickets.back")}</Link>
        <h2 className="text-lg font-semibold">{String(ticket.subject ?? "")}</h2>
        <StatusBadges ticket={ticket} />
        <span className="grow" />
        {!closed ? <button type="button" className={BUTTON} data-testid="ticket-close" onClick={() => setConfirming(true)}>{t("account.tickets.close")}</button> : null}
      </div>
      <div className={CARD + " flex max-h-[28rem] flex-col gap-3 overflow-y-auto"}>
        {messages.length === 0 ? <p className="text-sm text-slate-500">{t("account.tickets.noMessages")}</p> : null}
        {messages.map((m) => {
          const mine = m.is_me === true || m.is_me === 1;
          return (
            <div key={String(m.id)} className={"flex flex-col " + (mine ? "items-end" : "items-start")} data-testid="ticket-message-row">
              <span className="text-xs text-slate-500">{mine ? t("account.tickets.me") : t("account.tickets.support")} · {formatDate(m.created_at, i18n.language, true)}</span>
              <p className={"mt-1 max-w-[85%] whitespace-pre-wrap rounded-2xl px-3 py-2 text-sm " + (mine ? "brand-button text-white" : "bg-slate-100 dark:bg-slate-800")}>{String(m.message ?? "")}</p>
            </div>
          );
        })}
        <div ref={bottom} />
      </div>
      {closed ? (
        <p className="text-sm text-slate-500" data-testid="ticket-closed-note">{t("account.tickets.closedNote")}</p>
      ) : (
        <div className="flex gap-2">
          <textarea className={FIELD} rows={2} data-testid="ticket-reply" placeholder={t("account.tickets.replyPlaceholder")} value={reply} onChange={(e) => setReply(e.target.value)} />
          <button type="button" className={PRIMARY} data-testid="ticket-reply-send" disabled={sending || reply.trim() === ""} onClick={() => void send()}>{t("account.tickets.reply")}</button>
        </div>
      )}
      {confirming ? (
        <ConfirmDialog title={t("account.tickets.confirmClose")} body={t("account.tickets.confirmCloseBody")} busy={closing} onCancel={() => setConfirming(false)} onConfirm={() => void close()} />
      ) : null}
    </div>
  );
}

export function TicketsPage() {
  const { t } = useTranslation();
  const [params] = useSearchParams();
  const id = params.get("id");
  return (
    <section className="mx-auto w-full max-w-6xl p-4 md:p-8" data-testid="tickets-page">
      <h1 className="text-2xl font-bold">{t("dashboard.screens.tickets")}</h1>
      {id ? <Conversation key={id} id={id} /> : <TicketList />}
    </section>
  );
}
