declare module 'virtual:emoji-font' {
  const url: string;
  export default url;
}
