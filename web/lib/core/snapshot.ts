// The session state record pushed by the native side as `core-state`, as the interface reads it.
// Every field is checked on arrival; a malformed payload is replaced field by field with the
// initial values rather than rendered as is.

export interface ProfileNode {
  name: string;
  kind: string;
}

export interface ProfileGroup {
  name: string;
  members: string[];
}

export interface Snapshot {
  phase: string;
  profile: { nodes: ProfileNode[]; groups: ProfileGroup[] } | null;
  selected: string;
  group: string;
  mode: string;
  upload: number;
  download: number;
  tun: boolean;
  system_proxy: boolean;
  error: string | null;
  updated_at: number;
  connectivity: string;
  stats: Record<string, unknown> | null;
}

export const INITIAL_SNAPSHOT: Snapshot = {
  phase: "disconnected",
  profile: null,
  selected: "",
  group: "",
  mode: "rule",
  upload: 0,
  download: 0,
  tun: false,
  system_proxy: false,
  error: null,
  updated_at: 0,
  connectivity: "unchecked",
  stats: null,
};

const str = (v: unknown, d: string) => (typeof v === "string" ? v : d);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function parseSnapshot(value: unknown): Snapshot {
  const r = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  let profile: Snapshot["profile"] = null;
  if (r.profile && typeof r.profile === "object") {
    const p = r.profile as Record<string, unknown>;
    const nodes = (Array.isArray(p.nodes) ? p.nodes : []).flatMap((n) => {
      const node = n && typeof n === "object" ? (n as Record<string, unknown>) : {};
      return typeof node.name === "string" ? [{ name: node.name, kind: str(node.kind, "") }] : [];
    });
    const groups = (Array.isArray(p.groups) ? p.groups : []).flatMap((g) => {
      const group = g && typeof g === "object" ? (g as Record<string, unknown>) : {};
      if (typeof group.name !== "string") return [];
      const members = Array.isArray(group.members) ? group.members.filter((m): m is string => typeof m === "string") : [];
      return [{ name: group.name, members }];
    });
    profile = { nodes, groups };
  }
  return {
    phase: str(r.phase, "disconnected"),
    profile,
    selected: str(r.selected, ""),
    group: str(r.group, ""),
    mode: str(r.mode, "rule"),
    upload: num(r.upload),
    download: num(r.download),
    tun: r.tun === true,
    system_proxy: r.system_proxy === true,
    error: typeof r.error === "string" && r.error !== "" ? r.error : null,
    updated_at: num(r.updated_at),
    connectivity: str(r.connectivity, "unchecked"),
    stats: r.stats && typeof r.stats === "object" ? (r.stats as Record<string, unknown>) : null,
  };
}

// One field of the snapshot's `stats`, undefined when absent.
export function statOf(snapshot: Snapshot, key: string): unknown {
  return snapshot.stats ? snapshot.stats[key] : undefined;
}
