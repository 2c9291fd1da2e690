// Options of a segmented choice whose labels are already shown in full. The control would give
// each choice its label as a native hint too, which the desktop web view draws under the pointer,
// over the choice below or beside it.
export function choices<T extends string>(
  list: ReadonlyArray<{ value: T; label: string }>,
): Array<{ value: T; label: string; title: string }> {
  return list.map((o) => ({ ...o, title: '' }));
}
