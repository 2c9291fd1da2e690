// Markdown from documents drawn as text: raw HTML shown as the literal text it is (never an
// element), the default URL filter, links opened apart
// from the page, pictures only from loomhall, inline data or object URLs (others become links).
import { memo } from 'react';
import Markdown, { defaultUrlTransform, type Components, type UrlTransform } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { loadableImageUrl } from './media_urls';

const components: Components = {
  a: ({ href, children }) => (
    <a href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  ),
  img: ({ src, alt }) => {
    const raw = typeof src === 'string' ? src : '';
    const url = raw ? loadableImageUrl(raw) : null;
    if (url) return <img src={url} alt={alt ?? ''} draggable={false} />;
    return raw ? (
      <a href={defaultUrlTransform(raw) || undefined} target="_blank" rel="noopener noreferrer">
        {alt || raw}
      </a>
    ) : null;
  },
};

// Pictures shown only as links: for text from a model, which must not make the page fetch.
const linkOnlyComponents: Components = {
  ...components,
  img: ({ src, alt }) => {
    const raw = typeof src === 'string' ? src : '';
    const href = raw ? defaultUrlTransform(raw) : '';
    return href ? (
      <a href={href} target="_blank" rel="noopener noreferrer">
        {alt || raw}
      </a>
    ) : (
      <span>{alt ?? ''}</span>
    );
  },
};

const plugins = [remarkGfm];

// Picture sources keep the inline and file forms the picture rule above decides on; everything
// else passes the default filter.
const urlTransform: UrlTransform = (url, key) =>
  key === 'src' && /^(?:data:image\/|blob:|file:)/i.test(url.trim()) ? url : defaultUrlTransform(url);

export const SafeMarkdown = memo(function SafeMarkdown({ text, noImages }: { text: string; noImages?: boolean }) {
  return (
    <Markdown
      remarkPlugins={plugins}
      urlTransform={noImages ? defaultUrlTransform : urlTransform}
      components={noImages ? linkOnlyComponents : components}
    >
      {text}
    </Markdown>
  );
});
