// Which of the fourteen map regions a node name points at, and where each region sits on the
// world map (x, y in the map's 1000 × 500 equirectangular frame: x = (lon + 180) / 360 × 1000,
// y = (90 − lat) / 180 × 500).

export type Region = "hk" | "tw" | "jp" | "sg" | "us" | "de" | "gb" | "au" | "kr" | "ca" | "fr" | "nl" | "ru" | "in";

const CODES: Record<string, Region> = {
  hk: "hk", tw: "tw", jp: "jp", sg: "sg", us: "us", usa: "us", de: "de", gb: "gb", uk: "gb",
  au: "au", kr: "kr", ca: "ca", fr: "fr", nl: "nl", ru: "ru", in: "in",
};

// A code counts only when no letter touches it ("HK-01" and "🇺🇸 US" match, "Hike" and "Russia" do not).
const CODE = new RegExp("(?<![a-z])(" + Object.keys(CODES).sort((a, b) => b.length - a.length).join("|") + ")(?![a-z])", "i");
const SIZES = /\d+(?:\.\d+)?\s*(?:GB|TB|MB|KB)/gi;

const PATTERNS: [Region, RegExp][] = [
  ["hk", /hongkong|香港|🇭🇰/i],
  ["tw", /taiwan|taipei|台湾|台灣|台北|臺灣|🇹🇼/i],
  ["jp", /tokyo|japan|osaka|日本|东京|東京|大阪|🇯🇵/i],
  ["sg", /singapore|新加坡|狮城|獅城|🇸🇬/i],
  ["us", /unitedstates|america|美国|美國|🇺🇸/i],
  ["de", /germany|frankfurt|德国|德國|法兰克福|法蘭克福|🇩🇪/i],
  ["gb", /unitedkingdom|london|英国|英國|伦敦|倫敦|🇬🇧/i],
  ["au", /australia|sydney|澳大利亚|澳大利亞|悉尼|🇦🇺/i],
  ["kr", /korea|seoul|韩国|韓國|首尔|首爾|🇰🇷/i],
  ["ca", /canada|toronto|加拿大|多伦多|多倫多|🇨🇦/i],
  ["fr", /france|paris|法国|法國|巴黎|🇫🇷/i],
  ["nl", /netherlands|amsterdam|荷兰|荷蘭|🇳🇱/i],
  ["ru", /russia|moscow|俄罗斯|俄羅斯|莫斯科|🇷🇺/i],
  ["in", /india|mumbai|印度|孟买|孟買|🇮🇳/i],
];

export function regionOf(name: string): Region | null {
  const text = name.normalize("NFKC").replace(SIZES, " ");
  const code = CODE.exec(text);
  if (code) return CODES[code[1]!.toLowerCase()]!;
  const squeezed = text.replace(/[\s_-]+/g, "");
  for (const [region, pattern] of PATTERNS) if (pattern.test(squeezed)) return region;
  return null;
}

function point(lon: number, lat: number): { x: number; y: number } {
  return { x: Math.round(((lon + 180) / 360) * 1000), y: Math.round(((90 - lat) / 180) * 500) };
}

export const REGION_POINTS: Record<Region, { x: number; y: number }> = {
  hk: point(114.2, 22.3),
  tw: point(121.5, 25.0),
  jp: point(139.7, 35.7),
  sg: point(103.8, 1.35),
  us: point(-118.2, 34.0),
  de: point(8.7, 50.1),
  gb: point(-0.1, 51.5),
  au: point(151.2, -33.9),
  kr: point(127.0, 37.6),
  ca: point(-79.4, 43.7),
  fr: point(2.35, 48.9),
  nl: point(4.9, 52.4),
  ru: point(37.6, 55.8),
  in: point(72.9, 19.1),
};
