<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>message_AscExit</name>
    <message>
        <source>Are you sure you want to exit?</source>
        <translation>Möchten Sie das Setup wirklich beenden?</translation>
    </message>
</context>
<context>
    <name>nextButtonContent</name>
    <message>
        <source>Next</source>
        <translation>Weiter</translation>
    </message>
</context>
<context>
    <name>PageInstall</name>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
</context>
</TS>
