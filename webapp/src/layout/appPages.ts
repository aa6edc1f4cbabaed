// The app's own pages as the sidebar lists them and the quick switcher finds them.
import { t } from '../i18n';

export type Section = 'top' | 'catalog' | 'settings' | 'admin';

export interface AppPage {
  path: string;
  label: string;
  section: Section;
  // Other words a person may type for it (English names, pinyin, synonyms).
  keywords: string[];
  adminOnly?: boolean;
  // Active only on exactly this path (not on the pages below it).
  end?: boolean;
}

export const APP_PAGES: readonly AppPage[] = [
  { path: '/', label: t.shell.home, section: 'top', end: true, keywords: ['home', 'shouye', '主页'] },
  {
    path: '/resources',
    label: t.shell.resources,
    section: 'catalog',
    end: true,
    keywords: ['resources', 'list', 'ziyuan', '列表'],
  },
  {
    path: '/resources/new',
    label: t.shell.newResource,
    section: 'catalog',
    keywords: ['new', 'create', 'add', 'xinjian', '添加', '创建'],
  },
  { path: '/search', label: t.shell.search, section: 'catalog', keywords: ['search', 'find', 'sousuo', '查找'] },
  {
    path: '/favorites',
    label: t.shell.favorites,
    section: 'catalog',
    keywords: ['favorites', 'star', 'shoucang', '星标'],
  },
  { path: '/recent', label: t.shell.recent, section: 'catalog', keywords: ['recent', 'history', 'zuijin', '历史'] },
  { path: '/tags', label: t.shell.tags, section: 'catalog', keywords: ['tags', 'labels', 'biaoqian'] },
  {
    path: '/trash',
    label: t.shell.trash,
    section: 'catalog',
    keywords: ['trash', 'bin', 'deleted', 'huishouzhan', '删除'],
  },
  {
    path: '/passwords',
    label: t.shell.passwords,
    section: 'settings',
    keywords: ['passwords', 'keyring', 'vault', 'keys', 'mima', 'miyao', '密钥', '口令', '导入'],
  },
  {
    path: '/settings/modules',
    label: t.shell.moduleSettings,
    section: 'settings',
    keywords: ['modules', 'packages', 'upload', 'mokuai', '模板包', '上传'],
  },
  {
    path: '/settings/api-keys',
    label: t.shell.apiKeys,
    section: 'settings',
    keywords: ['api keys', 'tokens', 'scripts', 'agents', 'miyao', '令牌', '脚本'],
  },
  {
    path: '/settings/password',
    label: t.shell.password,
    section: 'settings',
    keywords: ['password', 'mima', 'account', '账号'],
  },
  {
    path: '/admin/templates',
    label: t.shell.templates,
    section: 'admin',
    adminOnly: true,
    keywords: ['templates', 'fields', 'moban', '字段'],
  },
  {
    path: '/admin/navigation',
    label: t.shell.navigation,
    section: 'admin',
    adminOnly: true,
    keywords: ['navigation', 'sidebar', 'menu', 'links', 'daohang', '侧栏', '菜单'],
  },
  {
    path: '/admin/file-icons',
    label: t.shell.fileIcons,
    section: 'admin',
    adminOnly: true,
    keywords: ['file icons', 'formats', 'extensions', 'wenjian', '扩展名', '格式'],
  },
  {
    path: '/admin/storage',
    label: t.shell.storage,
    section: 'admin',
    adminOnly: true,
    keywords: ['storage', 'uploads', 'disk', 'folder', 'cunchu', '文件夹', '位置'],
  },
  {
    path: '/admin/backup',
    label: t.shell.backup,
    section: 'admin',
    adminOnly: true,
    keywords: ['backup', 'restore', 'export', 'beifen', '下载', '恢复'],
  },
  {
    path: '/admin/users',
    label: t.shell.users,
    section: 'admin',
    adminOnly: true,
    keywords: ['users', 'accounts', 'people', 'yonghu', '账号'],
  },
];

export function pagesFor(isAdmin: boolean): AppPage[] {
  return APP_PAGES.filter((p) => isAdmin || !p.adminOnly);
}

// Case-insensitive match of the typed text against the page's name and its keywords.
export function pageMatches(page: AppPage, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return [page.label, ...page.keywords].some((w) => w.toLowerCase().includes(q));
}
