# The demonstration's build settings, sourced by run.sh and test.sh from the repository's root:
# the account service of tests/account on loopback, and its certificate (made by setup.sh), which
# the page then accepts from that host alone.
demo_account_url=https://127.0.0.1:47810
demo_build_args=(-DORQUEL_API_BASE_URL="$demo_account_url" -DORQUEL_API_CERT="$PWD/tests/account/tls/cert.pem")
