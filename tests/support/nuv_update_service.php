<?php
// A stand-in for the maker's update server, run by PHP's built-in web server:
//   php -S 127.0.0.1:<port> -t <docroot> nuv_update_service.php
// The SOAP endpoint is PHP's own SoapServer (RPC style, SOAP encoding). What it answers
// is read for every call from files in the folder named by NUV_TEST_STATE:
//   run.txt      the answer of nuv_application_run ("OK" when missing)
//   update.txt   the answer of nuv_application_getupdate ("" when missing)
//   fault.txt    when present, every call answers a SOAP fault with this text
// Every call is appended to calls.log as one line: operation, SOAPAction and arguments,
// separated by tabs. Other paths: /scripts/nuv.wsdl (a service description naming this
// endpoint), /redirect/<code>/<path> (a redirect to /<path> with that status), and the
// files of the docroot.

$state = getenv('NUV_TEST_STATE');
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);

function state_file($name, $default)
{
    global $state;
    $file = $state . '/' . $name;
    return is_file($file) ? rtrim(file_get_contents($file), "\r\n") : $default;
}

function record($operation, $args)
{
    global $state;
    $action = isset($_SERVER['HTTP_SOAPACTION']) ? $_SERVER['HTTP_SOAPACTION'] : '';
    file_put_contents($state . '/calls.log',
                      implode("\t", array_merge([$operation, $action], $args)) . "\n",
                      FILE_APPEND | LOCK_EX);
}

class NuvService
{
    private function checkFault()
    {
        $fault = state_file('fault.txt', null);
        if ($fault !== null)
            throw new SoapFault('Server', $fault);
    }

    public function nuv_application_run($aAppName)
    {
        record('nuv_application_run', [$aAppName]);
        $this->checkFault();
        return state_file('run.txt', 'OK');
    }

    public function nuv_application_getupdate($aAppName, $aVersion)
    {
        record('nuv_application_getupdate', [$aAppName, $aVersion]);
        $this->checkFault();
        return state_file('update.txt', '');
    }
}

if ($path === '/scripts/nuv_services.php') {
    $server = new SoapServer(null, ['uri' => 'urn:NuvIntf-NUV']);
    $server->setClass('NuvService');
    $server->handle();
    return true;
}

if ($path === '/scripts/nuv.wsdl') {
    $endpoint = 'http://' . $_SERVER['HTTP_HOST'] . '/scripts/nuv_services.php';
    header('Content-Type: text/xml');
    echo <<<WSDL
<?xml version="1.0" encoding="UTF-8"?>
<definitions name="Nuv" targetNamespace="urn:NuvIntf-NUV" xmlns:tns="urn:NuvIntf-NUV"
  xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:xsd="http://www.w3.org/2001/XMLSchema"
  xmlns="http://schemas.xmlsoap.org/wsdl/">
  <service name="Otherservice">
    <port name="NuvPort" binding="tns:NuvBinding"><soap:address location="http://127.0.0.1:9/wrong"/></port>
  </service>
  <service name="Nuvservice">
    <port name="OtherPort" binding="tns:NuvBinding"><soap:address location="http://127.0.0.1:9/wrong"/></port>
    <port name="NuvPort" binding="tns:NuvBinding"><soap:address location="$endpoint"/></port>
  </service>
</definitions>
WSDL;
    return true;
}

if (preg_match('#^/redirect/(\d{3})/(.*)$#', $path, $m)) {
    header('Location: http://' . $_SERVER['HTTP_HOST'] . '/' . $m[2], true, (int)$m[1]);
    return true;
}

return false;
