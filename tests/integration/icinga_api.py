"""The Icinga tests' client of an Icinga 2 node's REST API."""
import base64
import http.client
import json
import ssl


def icinga_api(address, password, ca_file, user="test"):
    """A caller of one Icinga 2 node's REST API on port 5665 at `address`, as the API user, who
    trusts the node's CA from `ca_file`. The call(path, body, query=False) it returns POSTs body
    as JSON (as a GET with its parameters in the body when query is set) and returns the
    answer's results; a status other than 200 raises RuntimeError."""
    context = ssl.create_default_context(cafile=ca_file)
    context.check_hostname = False  # the certificates name the nodes; the tests use addresses
    # Python 3.13 checks strictly by default, and Icinga's CA has no Authority Key Identifier.
    context.verify_flags &= ~ssl.VERIFY_X509_STRICT
    auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()

    def call(path, body, query=False):
        headers = {"Authorization": auth, "Accept": "application/json"}
        if query:
            headers["X-HTTP-Method-Override"] = "GET"
        connection = http.client.HTTPSConnection(address, 5665, context=context, timeout=10)
        connection.request("POST", path, json.dumps(body), headers)
        response = connection.getresponse()
        data = response.read()
        if response.status != 200:
            raise RuntimeError(f"{path}: {response.status} {data!r}")
        return json.loads(data)["results"]

    return call
