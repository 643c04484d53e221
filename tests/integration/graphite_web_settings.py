"""graphite-web's settings for a test: every file in the test's folders, none of the machine's.

GRAPHITE_SETTINGS_MODULE names this module; ZENTU_GRAPHITE_DIR is the folder for graphite-web's
database, index and logs, ZENTU_WHISPER_DIR the whisper tree carbon-cache writes.
"""

import os

_HERE = os.environ["ZENTU_GRAPHITE_DIR"]
SECRET_KEY = "zentu-whois integration test"
GRAPHITE_ROOT = "/usr/share/graphite-web"
STATIC_ROOT = "/usr/share/graphite-web/static"
CONF_DIR = _HERE
STORAGE_DIR = _HERE
LOG_DIR = _HERE
INDEX_FILE = os.path.join(_HERE, "index")
WHISPER_DIR = os.environ["ZENTU_WHISPER_DIR"]
STANDARD_DIRS = [WHISPER_DIR]
# What the render API returns comes from the whisper files alone, not from carbon-cache's memory.
CARBONLINK_HOSTS = []
DEFAULT_XFILES_FACTOR = 0
DATABASES = {"default": {"NAME": os.path.join(_HERE, "graphite.db"),
                         "ENGINE": "django.db.backends.sqlite3"}}
