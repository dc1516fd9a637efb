// The telephone countries of the sign-in and registration form, in the order the country menu
// lists them, and the panel's whitelist of them. Flags are served from /flag/4x3/<iso>.svg.
export interface Country {
  iso: string;
  name: string;
  dial: string;
}

export const COUNTRIES: Country[] = [
  { iso: "cn", name: "中国", dial: "+86" },
  { iso: "hk", name: "香港", dial: "+852" },
  { iso: "tw", name: "台湾", dial: "+886" },
  { iso: "jp", name: "日本", dial: "+81" },
  { iso: "kr", name: "韩国", dial: "+82" },
  { iso: "sg", name: "新加坡", dial: "+65" },
  { iso: "my", name: "马来西亚", dial: "+60" },
  { iso: "th", name: "泰国", dial: "+66" },
  { iso: "id", name: "印度尼西亚", dial: "+62" },
  { iso: "vn", name: "越南", dial: "+84" },
  { iso: "in", name: "印度", dial: "+91" },
  { iso: "ae", name: "阿联酋", dial: "+971" },
  { iso: "gb", name: "英国", dial: "+44" },
  { iso: "de", name: "德国", dial: "+49" },
  { iso: "fr", name: "法国", dial: "+33" },
  { iso: "it", name: "意大利", dial: "+39" },
  { iso: "es", name: "西班牙", dial: "+34" },
  { iso: "nl", name: "荷兰", dial: "+31" },
  { iso: "ru", name: "俄罗斯", dial: "+7" },
  { iso: "us", name: "美国", dial: "+1" },
  { iso: "ca", name: "加拿大", dial: "+1" },
  { iso: "au", name: "澳大利亚", dial: "+61" },
  { iso: "nz", name: "新西兰", dial: "+64" },
  { iso: "br", name: "巴西", dial: "+55" },
  { iso: "mx", name: "墨西哥", dial: "+52" },
  { iso: "tr", name: "土耳其", dial: "+90" },
];

export const flagPath = (iso: string) => "/flag/4x3/" + iso + ".svg";

// The area code sent to the panel: the dial code without "+".
export const areaCode = (country: Country) => country.dial.slice(1);

// A whitelist entry keeps a row when it names its dial code (with or without "+") or its ISO
// code; an empty whitelist keeps every row.
export function allowedCountries(whitelist: unknown[]): Country[] {
  const entries = whitelist
    .filter((e): e is string | number => typeof e === "string" || typeof e === "number")
    .map((e) => String(e).trim().replace(/^\+/, "").toLowerCase())
    .filter((e) => e !== "");
  if (entries.length === 0) return COUNTRIES;
  const wanted = new Set(entries);
  return COUNTRIES.filter((c) => wanted.has(areaCode(c)) || wanted.has(c.iso));
}

// The telephone field keeps digits, spaces and "-"; what is sent keeps only the digits.
export const telephoneInput = (text: string) => text.replace(/[^\d -]/g, "");
export const telephoneToSend = (text: string) => text.replace(/[ -]/g, "");
