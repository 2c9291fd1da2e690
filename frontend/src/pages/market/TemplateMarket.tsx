// The template market on the home page: community and official templates to start from, and
// the user's own published ones.
import { messageOr } from '../../util/read';
import { App, Button, Empty, Input, Popconfirm, Segmented, Skeleton, Tag } from 'antd';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/client';
import {
  categoryText,
  communityList,
  factsOf,
  filterOfficial,
  mineFace,
  mineOf,
  officialSceneText,
  statusTag,
  usesText,
  type CommunityItem,
  type MarketMine,
  type OfficialTemplate,
} from './market_rules';
import {
  ALL,
  CANCEL,
  CATEGORIES,
  COMMUNITY_UNREADABLE,
  MARKET_KICKER,
  MARKET_TITLE,
  MINE_NO_DEVELOPER,
  MINE_NO_ITEMS,
  MINE_READ_FAILED,
  MINE_REVIEWING,
  NOTHING_FOUND,
  OFFICIAL_BADGE,
  OFFICIAL_READ_FAILED,
  OFFLINE,
  OFFLINE_CONFIRM,
  OFFLINE_DONE,
  OFFLINE_FAILED,
  READ_FAILED,
  REJECT_REASON,
  RETRY,
  SEARCH_PLACEHOLDER,
  TAB_DISCOVER,
  TAB_MINE,
  UPDATE_NOTE,
  mineRefused,
} from './market_texts';
import { CommunityDialog } from './CommunityDialog';
import { MarketMedia } from './MarketMedia';
import { OfficialDialog } from './OfficialDialog';
import { loadOfficialTemplates } from './official_templates';
import './market.css';

const CommunityCard = memo(function CommunityCard({
  item,
  onOpen,
}: {
  item: CommunityItem;
  onOpen: (item: CommunityItem) => void;
}) {
  return (
    <button type="button" className="market-card" data-template={item.identifier} onClick={() => onOpen(item)}>
      <MarketMedia image={item.icon} className="market-card-media" />
      <span className="market-card-body">
        <strong className="market-card-name">{item.name}</strong>
        <span className="market-card-text">{item.description}</span>
        <span className="market-card-meta">
          <span>{categoryText(item.category)}</span>
          <span>{usesText(item.installCount)}</span>
        </span>
      </span>
    </button>
  );
});

const OfficialCard = memo(function OfficialCard({
  template,
  onOpen,
}: {
  template: OfficialTemplate;
  onOpen: (t: OfficialTemplate) => void;
}) {
  return (
    <button type="button" className="market-card" data-official={template.id} onClick={() => onOpen(template)}>
      <MarketMedia image={template.image} video={template.video} label={template.title} className="market-card-media" />
      <Tag className="market-badge" color="purple">
        {OFFICIAL_BADGE}
      </Tag>
      <span className="market-card-body">
        <strong className="market-card-name">{template.title}</strong>
        <span className="market-card-text">{template.summary || template.prompt}</span>
        <span className="market-card-meta">
          <span>{template.category}</span>
          <span>{officialSceneText(template)}</span>
        </span>
      </span>
    </button>
  );
});

interface CommunityAsk {
  category: string;
  q: string;
  seq: number;
}

function DiscoverTab() {
  const [category, setCategory] = useState('');
  const [search, setSearch] = useState('');
  const [ask, setAsk] = useState<CommunityAsk>({ category: '', q: '', seq: 0 });
  const [community, setCommunity] = useState<CommunityItem[] | null>(null);
  const [communityError, setCommunityError] = useState('');
  const [official, setOfficial] = useState<OfficialTemplate[] | null>(null);
  const [officialError, setOfficialError] = useState('');
  const [openCommunity, setOpenCommunity] = useState<CommunityItem | null>(null);
  const [openOfficial, setOpenOfficial] = useState<OfficialTemplate | null>(null);

  useEffect(() => {
    let live = true;
    loadOfficialTemplates().then(
      (list) => {
        if (!live) return;
        setOfficial(list);
        setOfficialError('');
      },
      (err: unknown) => {
        if (!live) return;
        setOfficial([]);
        setOfficialError(messageOr(err, OFFICIAL_READ_FAILED));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  // A newer question makes the answer of an older one moot.
  const latest = useRef(0);
  useEffect(() => {
    const mine = ++latest.current;
    api.marketTemplates({ category: ask.category, q: ask.q, size: 48 }).then(
      (reply) => {
        if (mine !== latest.current) return;
        setCommunity(communityList(reply));
        setCommunityError('');
      },
      (err: unknown) => {
        if (mine !== latest.current) return;
        setCommunity([]);
        setCommunityError(messageOr(err, READ_FAILED));
      },
    );
  }, [ask]);

  const chooseCategory = (c: string) => {
    setCategory(c);
    setAsk((a) => ({ category: c, q: search.trim(), seq: a.seq + 1 }));
  };
  const runSearch = (text: string) => setAsk((a) => ({ category: a.category, q: text.trim(), seq: a.seq + 1 }));
  const retry = () => setAsk((a) => ({ ...a, seq: a.seq + 1 }));

  const shownOfficial = useMemo(() => filterOfficial(official ?? [], category, search), [official, category, search]);
  const onOpenCommunity = useCallback((i: CommunityItem) => setOpenCommunity(i), []);
  const onOpenOfficial = useCallback((t: OfficialTemplate) => setOpenOfficial(t), []);

  const anything = (community?.length ?? 0) + shownOfficial.length > 0;
  let body;
  if ((community === null || official === null) && !anything) {
    body = (
      <div className="market-grid">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton.Node key={i} active className="market-placeholder" />
        ))}
      </div>
    );
  } else if (anything) {
    body = (
      <>
        <div className="market-grid">
          {(community ?? []).map((item) => (
            <CommunityCard key={`c-${item.id}-${item.identifier}`} item={item} onOpen={onOpenCommunity} />
          ))}
          {shownOfficial.map((t) => (
            <OfficialCard key={`o-${t.id}`} template={t} onOpen={onOpenOfficial} />
          ))}
        </div>
        {communityError ? <p className="market-note">{COMMUNITY_UNREADABLE + communityError}</p> : null}
      </>
    );
  } else {
    body = (
      <div className="market-empty">
        <Empty description={communityError || officialError || NOTHING_FOUND} />
        {communityError ? <Button onClick={retry}>{RETRY}</Button> : null}
      </div>
    );
  }

  return (
    <div className="market-discover">
      <div className="market-filters">
        <div className="market-chips" role="group">
          {['', ...CATEGORIES].map((c) => (
            <Button
              key={c || 'all'}
              shape="round"
              size="small"
              type={c === category ? 'primary' : 'default'}
              onClick={() => chooseCategory(c)}
            >
              {c || ALL}
            </Button>
          ))}
        </div>
        <Input.Search
          className="market-search"
          placeholder={SEARCH_PLACEHOLDER}
          allowClear
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          onSearch={runSearch}
        />
      </div>
      {body}
      <CommunityDialog item={openCommunity} onClose={() => setOpenCommunity(null)} />
      <OfficialDialog template={openOfficial} all={official ?? []} onClose={() => setOpenOfficial(null)} />
    </div>
  );
}

function MineItem({ item, onOffline }: { item: CommunityItem; onOffline: (item: CommunityItem) => Promise<void> }) {
  const tag = statusTag(item.status);
  return (
    <div className="market-mine-item" data-item-id={item.id}>
      <MarketMedia image={item.icon} className="market-mine-icon" />
      <div className="market-mine-body">
        <div className="market-mine-head">
          <strong>{item.name}</strong>
          <Tag color={tag.color}>{tag.text}</Tag>
          {item.status === 2 ? (
            <Popconfirm
              title={OFFLINE_CONFIRM}
              okText={OFFLINE}
              cancelText={CANCEL}
              onConfirm={() => void onOffline(item)}
            >
              <Button size="small">{OFFLINE}</Button>
            </Popconfirm>
          ) : null}
        </div>
        {item.status === 3 && item.reason ? <div className="market-reject">{REJECT_REASON + item.reason}</div> : null}
        <div className="market-facts">
          {factsOf(item).map((f) => (
            <span key={f}>{f}</span>
          ))}
        </div>
        <div className="market-note">{UPDATE_NOTE}</div>
      </div>
    </div>
  );
}

function MineTab() {
  const { message } = App.useApp();
  const [mine, setMine] = useState<MarketMine | null>(null);
  const [error, setError] = useState('');
  const [seq, setSeq] = useState(0);

  useEffect(() => {
    let live = true;
    api.marketMe().then(
      (reply) => {
        if (!live) return;
        setMine(mineOf(reply));
        setError('');
      },
      (err: unknown) => {
        if (!live) return;
        setError(messageOr(err, MINE_READ_FAILED));
      },
    );
    return () => {
      live = false;
    };
  }, [seq]);

  const offline = async (item: CommunityItem) => {
    try {
      await api.marketOfflineTemplate(item.id);
      void message.success(OFFLINE_DONE);
      setSeq((n) => n + 1);
    } catch (err) {
      void message.error(messageOr(err, OFFLINE_FAILED));
    }
  };

  if (error && !mine) return <Empty className="market-empty" description={error} />;
  if (!mine) return <Skeleton active className="market-mine-loading" />;
  const face = mineFace(mine);
  if (face === 'none') return <Empty className="market-empty" description={MINE_NO_DEVELOPER} />;
  if (face === 'reviewing') return <Empty className="market-empty" description={MINE_REVIEWING} />;
  if (face === 'refused')
    return <Empty className="market-empty" description={mineRefused(mine.developer?.reason ?? '')} />;
  if (face === 'empty') return <Empty className="market-empty" description={MINE_NO_ITEMS} />;
  return (
    <div className="market-mine-list">
      {mine.items.map((item) => (
        <MineItem key={item.id} item={item} onOffline={offline} />
      ))}
    </div>
  );
}

export function TemplateMarket() {
  const [tab, setTab] = useState<'discover' | 'mine'>('discover');
  return (
    <section className="home-market" data-section="market">
      <div className="home-library-head">
        <div>
          <div className="home-kicker">{MARKET_KICKER}</div>
          <h2>{MARKET_TITLE}</h2>
        </div>
        <Segmented<'discover' | 'mine'>
          value={tab}
          onChange={(v) => setTab(v)}
          options={[
            { value: 'discover', label: TAB_DISCOVER },
            { value: 'mine', label: TAB_MINE },
          ]}
        />
      </div>
      {tab === 'discover' ? <DiscoverTab /> : <MineTab />}
    </section>
  );
}
