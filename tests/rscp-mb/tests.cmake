# Multibyte code pages of the code-page library through zcp against Python
# codecs and glibc iconv.
zor_pytest(rscp_mb_pages ${ZOR_TEST_DIR}/test_mb_pages.py)
