import { Link, useLocation } from 'react-router';

export default function NotFound() {
  const { pathname } = useLocation();
  return (
    <div className="not-found" data-path={pathname}>
      <div className="code">404</div>
      <h2>页面不存在</h2>
      <p>这个地址没有对应的页面，可能已经移动或被合并到其他入口。</p>
      <Link to="/">返回首页</Link>
    </div>
  );
}
