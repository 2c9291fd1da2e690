// Layout pieces the settings panels share: a titled section, a row of pill buttons and the
// hook that applies corrections.
import { Button, Tooltip, Typography } from 'antd';
import { useEffect, useRef, type ReactNode } from 'react';
import type { SettingChange, SettingsChangeHandler } from './settings_types';

export function Section({ title, note, children }: { title: string; note?: string; children?: ReactNode }) {
  return (
    <section className="gen-settings-section">
      <Typography.Text strong className="gen-settings-heading">
        {title}
      </Typography.Text>
      {children}
      {note ? (
        <Typography.Text type="secondary" className="gen-settings-note">
          {note}
        </Typography.Text>
      ) : null}
    </section>
  );
}

export interface Pill<T> {
  value: T;
  label: string;
  hint?: string;
  disabled?: boolean;
}

export function Pills<T extends string | number>({
  options,
  value,
  onPick,
  columns,
}: {
  options: Pill<T>[];
  value: T | undefined;
  onPick: (value: T) => void;
  columns?: number;
}) {
  return (
    <div
      className="gen-settings-pills"
      style={columns ? { display: 'grid', gridTemplateColumns: `repeat(${columns}, 1fr)` } : undefined}
    >
      {options.map((o) => {
        const button = (
          <Button
            key={String(o.value)}
            size="small"
            shape="round"
            type={o.value === value ? 'primary' : 'default'}
            aria-pressed={o.value === value}
            disabled={o.disabled}
            onClick={() => onPick(o.value)}
          >
            {o.label}
          </Button>
        );
        return o.hint ? (
          <Tooltip key={String(o.value)} title={o.hint}>
            {button}
          </Tooltip>
        ) : (
          button
        );
      })}
    </div>
  );
}

// Applies the corrections a panel needs, each time that set of needed changes is new: a
// change is only asked for when it alters a value, and a parent that does not take it is not
// asked again, so nothing loops.
export function useCorrections(changes: SettingChange[], onChange: SettingsChangeHandler): void {
  const key = JSON.stringify(changes);
  const latest = useRef(onChange);
  useEffect(() => {
    latest.current = onChange;
  });
  useEffect(() => {
    for (const [field, value] of JSON.parse(key) as SettingChange[]) latest.current(field, value);
  }, [key]);
}
