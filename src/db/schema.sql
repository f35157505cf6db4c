-- Quarnholt SEO schema (idempotent).

CREATE TABLE IF NOT EXISTS sites (
  id INTEGER PRIMARY KEY,
  domain TEXT NOT NULL UNIQUE,
  gsc_property TEXT,
  brand_terms TEXT NOT NULL DEFAULT '[]',
  competitors TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS kv (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS oauth_states (
  state TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS gsc_rows (
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  date TEXT NOT NULL,
  query TEXT NOT NULL,
  page TEXT NOT NULL,
  clicks INTEGER NOT NULL,
  impressions INTEGER NOT NULL,
  position REAL NOT NULL,
  PRIMARY KEY (site_id, date, query, page)
);
CREATE INDEX IF NOT EXISTS gsc_rows_site_date ON gsc_rows(site_id, date);
-- One page's rows in a date range (page report, a low-CTR page's top queries).
CREATE INDEX IF NOT EXISTS gsc_rows_site_page_date ON gsc_rows(site_id, page, date);

CREATE TABLE IF NOT EXISTS gsc_syncs (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  ran_at INTEGER NOT NULL,
  start_date TEXT NOT NULL,
  end_date TEXT NOT NULL,
  rows INTEGER NOT NULL,
  error TEXT
);

CREATE TABLE IF NOT EXISTS pagespeed (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  url TEXT NOT NULL,
  strategy TEXT NOT NULL,
  ran_at INTEGER NOT NULL,
  score REAL,
  lcp_ms REAL,
  cls REAL,
  tbt_ms REAL,
  field_lcp_ms REAL,
  field_inp_ms REAL,
  field_cls REAL,
  error TEXT
);
CREATE INDEX IF NOT EXISTS pagespeed_site_url ON pagespeed(site_id, url, ran_at);
-- The newest run of each page and strategy (the PageSpeed result list): one seek per row.
CREATE INDEX IF NOT EXISTS pagespeed_site_url_strategy ON pagespeed(site_id, url, strategy, id);

CREATE TABLE IF NOT EXISTS prompts (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  prompt TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  UNIQUE (site_id, prompt)
);

CREATE TABLE IF NOT EXISTS mention_runs (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL,
  finished_at INTEGER
);

CREATE TABLE IF NOT EXISTS mention_results (
  id INTEGER PRIMARY KEY,
  run_id INTEGER NOT NULL REFERENCES mention_runs(id) ON DELETE CASCADE,
  prompt_id INTEGER NOT NULL REFERENCES prompts(id) ON DELETE CASCADE,
  engine TEXT NOT NULL,
  model TEXT NOT NULL,
  mentioned INTEGER NOT NULL DEFAULT 0,
  cited INTEGER NOT NULL DEFAULT 0,
  brand_rank INTEGER,
  competitors TEXT NOT NULL DEFAULT '[]',
  urls TEXT NOT NULL DEFAULT '[]',
  answer TEXT,
  error TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS mention_results_run ON mention_results(run_id);

CREATE TABLE IF NOT EXISTS directories (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  site_id INTEGER REFERENCES sites(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  domain TEXT NOT NULL,
  category TEXT NOT NULL,
  cost TEXT NOT NULL,
  link TEXT NOT NULL,
  notes TEXT,
  source TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS directories_site ON directories(site_id);

CREATE TABLE IF NOT EXISTS blocked_domains (
  domain TEXT PRIMARY KEY,
  reason TEXT,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS authority (
  domain TEXT PRIMARY KEY,
  score REAL,
  rank INTEGER,
  checked_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS listings (
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  directory_id INTEGER NOT NULL REFERENCES directories(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'todo',
  product TEXT,
  listing_url TEXT,
  notes TEXT,
  link_found INTEGER,
  link_rel TEXT,
  checked_at INTEGER,
  check_error TEXT,
  updated_at INTEGER NOT NULL,
  -- target_url, link_targets and target_linked are added by the column migrations at opening.
  PRIMARY KEY (site_id, directory_id)
);

CREATE TABLE IF NOT EXISTS sitemap_runs (
  id INTEGER PRIMARY KEY,
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  sitemaps TEXT NOT NULL DEFAULT '[]',
  urls INTEGER NOT NULL DEFAULT 0,
  checked INTEGER NOT NULL DEFAULT 0,
  issues INTEGER NOT NULL DEFAULT 0,
  error TEXT
);

CREATE TABLE IF NOT EXISTS sitemap_pages (
  site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  url TEXT NOT NULL,
  lastmod TEXT,
  status INTEGER,
  final_url TEXT,
  canonical TEXT,
  issues TEXT NOT NULL DEFAULT '',
  checked_at INTEGER NOT NULL,
  PRIMARY KEY (site_id, url)
);

CREATE TABLE IF NOT EXISTS watched_domains (
  domain TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS authority_history (
  domain TEXT NOT NULL,
  day TEXT NOT NULL,
  opr REAL,
  opr_rank INTEGER,
  ahrefs_dr REAL,
  moz_da REAL,
  ref_domains INTEGER,
  checked_at INTEGER NOT NULL,
  PRIMARY KEY (domain, day)
);

CREATE TABLE IF NOT EXISTS keyword_metrics (
  keyword TEXT NOT NULL,
  location_code INTEGER NOT NULL,
  language_code TEXT NOT NULL,
  volume INTEGER,
  difficulty INTEGER,
  cpc REAL,
  intent TEXT,
  fetched_at INTEGER NOT NULL,
  PRIMARY KEY (keyword, location_code, language_code)
);
