// Every text the web app shows. A second language is another module of the same shape.
export const zh = {
  productName: 'Tarnwick',
  home: {
    running: '节点正在运行。',
    sessionLabel: '当前账户',
    checking: '正在检查…',
    signedOut: '未登录',
    checkFailed: '无法连接节点：',
  },
  notFound: {
    title: '页面不存在',
    backHome: '返回首页',
  },
  errors: {
    network: '网络错误',
    unexpected: '请求失败',
  },
};

export type Messages = typeof zh;
