<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="es_ES">
<context>
    <name>TfrmHistory</name>
    <message>
        <source>Added</source>
        <translation>Añadida</translation>
    </message>
    <message>
        <source>Edited</source>
        <translation>Editada</translation>
    </message>
    <message>
        <source>Ticked</source>
        <translation>Marcada</translation>
    </message>
    <message>
        <source>Tags changed</source>
        <translation>Etiquetas cambiadas</translation>
    </message>
    <message>
        <source>Repeat changed</source>
        <translation>Repetición cambiada</translation>
    </message>
    <message>
        <source>Deleted</source>
        <translation>Eliminada</translation>
    </message>
    <message>
        <source>Restored</source>
        <translation>Restaurada</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Ventana</translation>
    </message>
    <message>
        <source>Shell</source>
        <translation>Línea de órdenes</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importación</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>Sincronización</translation>
    </message>
    <message>
        <source>Sync with %1</source>
        <translation>Sincronización con %1</translation>
    </message>
    <message>
        <source>  (no task)
</source>
        <translation>  (ninguna tarea)
</translation>
    </message>
    <message>
        <source>  (cannot be read)
</source>
        <translation>  (ilegible)
</translation>
    </message>
    <message>
        <source>Summary:</source>
        <translation>Resumen:</translation>
    </message>
    <message>
        <source>Note:</source>
        <translation>Nota:</translation>
    </message>
    <message>
        <source>Due:</source>
        <translation>Vence:</translation>
    </message>
    <message>
        <source>Finished:</source>
        <translation>Terminada:</translation>
    </message>
    <message>
        <source>Tags:</source>
        <translation>Etiquetas:</translation>
    </message>
    <message>
        <source>Repeats:</source>
        <translation>Se repite:</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Historial</translation>
    </message>
    <message>
        <source>&amp;Search:</source>
        <translation>&amp;Buscar:</translation>
    </message>
    <message>
        <source>&amp;Deleted tasks only</source>
        <translation>Solo tareas &amp;eliminadas</translation>
    </message>
    <message>
        <source>Changes</source>
        <translation>Cambios</translation>
    </message>
    <message>
        <source>When</source>
        <translation>Cuándo</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Cambio</translation>
    </message>
    <message>
        <source>Task</source>
        <translation>Tarea</translation>
    </message>
    <message>
        <source>By</source>
        <translation>Por</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Detalles</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Restaurar</translation>
    </message>
    <message>
        <source>Puts the task back as it was before the chosen change</source>
        <translation>Devuelve la tarea a como estaba antes del cambio elegido</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>The newest %1 of %2 changes; type words of a task to find older ones.</source>
        <translation>Los %1 cambios más recientes de %2; escriba palabras de una tarea para encontrar otros más antiguos.</translation>
    </message>
    <message>
        <source>No changes are kept yet.</source>
        <translation>Todavía no se guarda ningún cambio.</translation>
    </message>
    <message>
        <source>This change is no longer kept.</source>
        <translation>Este cambio ya no se guarda.</translation>
    </message>
    <message>
        <source>Entry %1: %2, %3, by %4</source>
        <translation>Entrada %1: %2, %3, por %4</translation>
    </message>
    <message>
        <source>Before (what Restore puts back):</source>
        <translation>Antes (lo que Restaurar devuelve):</translation>
    </message>
    <message>
        <source>After:</source>
        <translation>Después:</translation>
    </message>
</context>
<context>
    <name>TfrmSettings</name>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>Sincronización</translation>
    </message>
    <message>
        <source>Application Updates</source>
        <translation>Actualizaciones</translation>
    </message>
    <message>
        <source>Close Minimizes The Application</source>
        <translation>Cerrar minimiza la aplicación</translation>
    </message>
    <message>
        <source>Start Kelo when I log in</source>
        <translation>Iniciar Kelo al iniciar sesión</translation>
    </message>
    <message>
        <source>Due Date Settings</source>
        <translation>Vencimientos</translation>
    </message>
    <message>
        <source>Night Hours From:</source>
        <translation>Noche desde:</translation>
    </message>
    <message>
        <source>Night Hours To:</source>
        <translation>Noche hasta:</translation>
    </message>
    <message>
        <source>Time Granularity:</source>
        <translation>Intervalo:</translation>
    </message>
    <message>
        <source>Default Due DateTime:</source>
        <translation>Vencimiento por defecto:</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Tema</translation>
    </message>
    <message>
        <source>Application Theme:</source>
        <translation>Tema:</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Archivos</translation>
    </message>
    <message>
        <source>Config File:</source>
        <translation>Archivo de config.:</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Etiquetas</translation>
    </message>
    <message>
        <source>Cance&amp;l</source>
        <translation>Cance&amp;lar</translation>
    </message>
    <message>
        <source>Edit Tag</source>
        <translation>Editar etiqueta</translation>
    </message>
    <message>
        <source>Title:</source>
        <translation>Título:</translation>
    </message>
    <message>
        <source>Color:</source>
        <translation>Color:</translation>
    </message>
    <message>
        <source>Creating Tag</source>
        <translation>Nueva etiqueta</translation>
    </message>
    <message>
        <source>Editing Tag</source>
        <translation>Editando etiqueta</translation>
    </message>
    <message>
        <source>The update check is not available.</source>
        <translation>La búsqueda de actualizaciones no está disponible.</translation>
    </message>
    <message>
        <source>CalDAV Sync</source>
        <translation>Sincronización CalDAV</translation>
    </message>
    <message>
        <source>Collection URL:</source>
        <translation>URL de la colección:</translation>
    </message>
    <message>
        <source>User Name:</source>
        <translation>Usuario:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Contraseña:</translation>
    </message>
    <message>
        <source>Interval (minutes):</source>
        <translation>Intervalo (minutos):</translation>
    </message>
    <message>
        <source>Allow unencrypted connections</source>
        <translation>Permitir conexiones sin cifrar</translation>
    </message>
    <message>
        <source>Task Lists:</source>
        <translation>Listas de tareas:</translation>
    </message>
    <message>
        <source>Type the server's address into Collection URL first.</source>
        <translation>Escriba primero la dirección del servidor en URL de la colección.</translation>
    </message>
    <message>
        <source>Looking for task lists…</source>
        <translation>Buscando listas de tareas…</translation>
    </message>
    <message>
        <source>No task lists found.</source>
        <translation>No se encontraron listas de tareas.</translation>
    </message>
    <message>
        <source>No task lists found: %1</source>
        <translation>No se encontraron listas de tareas: %1</translation>
    </message>
    <message>
        <source>Sync is off: no collection URL.</source>
        <translation>Sincronización desactivada: no hay URL de colección.</translation>
    </message>
    <message>
        <source>Unplanned</source>
        <translation>Sin planificar</translation>
    </message>
    <message>
        <source>1 Hour</source>
        <translation>1 hora</translation>
    </message>
    <message>
        <source>4 Hours</source>
        <translation>4 horas</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>Mañana</translation>
    </message>
    <message>
        <source>Exact</source>
        <translation>Exacta</translation>
    </message>
    <message>
        <source>C&amp;heck Now!</source>
        <translation>&amp;Comprobar ya</translation>
    </message>
    <message>
        <source>UI Behaviour</source>
        <translation>Comportamiento</translation>
    </message>
    <message>
        <source>DB File:</source>
        <translation>Base de datos:</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Nueva</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Guardar</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>E&amp;liminar</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;Aceptar</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancelar</translation>
    </message>
    <message>
        <source>&amp;Find Task Lists</source>
        <translation>&amp;Buscar listas</translation>
    </message>
    <message>
        <source>S&amp;ync Now</source>
        <translation>Sincroni&amp;zar ya</translation>
    </message>
    <message>
        <source>&amp;Accept the server's deletions</source>
        <translation>&amp;Aceptar los borrados del servidor</translation>
    </message>
    <message>
        <source>The password is kept in the desktop's secret store. An empty URL turns sync off.</source>
        <translation>La contraseña se guarda en el llavero del escritorio. Sin URL, la sincronización está desactivada.</translation>
    </message>
    <message>
        <source>The collection URL must be an address starting with https:// (or http://), not "%1".</source>
        <translation>La URL de la colección debe ser una dirección que empiece por https:// (o http://), no «%1».</translation>
    </message>
    <message>
        <source>&amp;Undo the Last Sync</source>
        <translation>&amp;Deshacer la última sincronización</translation>
    </message>
</context>
<context>
    <name>TfrmTaskList</name>
    <message>
        <source>Kelo: %1 open, %2 overdue</source>
        <translation>Kelo: %1 abiertas, %2 vencidas</translation>
    </message>
    <message>
        <source>Export Tasks</source>
        <translation>Exportar tareas</translation>
    </message>
    <message>
        <source>Import Tasks</source>
        <translation>Importar tareas</translation>
    </message>
    <message>
        <source>Task List</source>
        <translation>Lista de tareas</translation>
    </message>
    <message>
        <source>New Task</source>
        <translation>Nueva tarea</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Nueva</translation>
    </message>
    <message>
        <source>Edit Task</source>
        <translation>Editar tarea</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Editar</translation>
    </message>
    <message>
        <source>Delete Task</source>
        <translation>Eliminar tarea</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>E&amp;liminar</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Guardar</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancelar</translation>
    </message>
    <message>
        <source>Se&amp;ttings</source>
        <translation>A&amp;justes</translation>
    </message>
    <message>
        <source>New Tasks...</source>
        <translation>Nuevas tareas...</translation>
    </message>
    <message>
        <source>Quickly create large number of tasks. Also good for importing tasks.</source>
        <translation>Crear rápidamente muchas tareas. También sirve para importar tareas.</translation>
    </message>
    <message>
        <source>Show List</source>
        <translation>Mostrar lista</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>Export tasks…</source>
        <translation>Exportar tareas…</translation>
    </message>
    <message>
        <source>Import tasks…</source>
        <translation>Importar tareas…</translation>
    </message>
    <message>
        <source>Immediately</source>
        <translation>Ahora mismo</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Hoy</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>Mañana</translation>
    </message>
    <message>
        <source>Unplanned</source>
        <translation>Sin planificar</translation>
    </message>
    <message>
        <source>Remind again in 10 minutes</source>
        <translation>Recordar de nuevo en 10 minutos</translation>
    </message>
    <message>
        <source>Mark as Read</source>
        <translation>Marcar como leído</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Buscar</translation>
    </message>
    <message>
        <source>Groups</source>
        <translation>Grupos</translation>
    </message>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Snooze 10 min</source>
        <translation>Posponer 10 min</translation>
    </message>
    <message>
        <source>iCalendar files (*.ics)</source>
        <translation>Archivos iCalendar (*.ics)</translation>
    </message>
    <message>
        <source>&amp;Multi</source>
        <translation>&amp;Varias</translation>
    </message>
    <message>
        <source>History...</source>
        <translation>Historial...</translation>
    </message>
</context>
<context>
    <name>TfrmTasksPool</name>
    <message>
        <source>New Tasks...</source>
        <translation>Nuevas tareas...</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Etiquetas</translation>
    </message>
    <message>
        <source>Here you can quickly setup large number of tasks (each line represents separate task):</source>
        <translation>Aquí puede crear rápidamente muchas tareas (cada línea es una tarea):</translation>
    </message>
    <message>
        <source>&amp;Create the tasks!</source>
        <translation>&amp;Crear las tareas!</translation>
    </message>
    <message>
        <source>C&amp;ancel</source>
        <translation>C&amp;ancelar</translation>
    </message>
</context>
<context>
    <name>TtasksEditorPanel</name>
    <message>
        <source>Tags</source>
        <translation>Etiquetas</translation>
    </message>
    <message>
        <source>Summary</source>
        <translation>Resumen</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>Nota</translation>
    </message>
    <message>
        <source>Due Date Time</source>
        <translation>Vencimiento</translation>
    </message>
    <message>
        <source>Due date</source>
        <translation>Fecha de vencimiento</translation>
    </message>
    <message>
        <source>Due time</source>
        <translation>Hora de vencimiento</translation>
    </message>
    <message>
        <source>Back to the general choices (Alt+G)</source>
        <translation>Volver a las opciones generales (Alt+G)</translation>
    </message>
    <message>
        <source>Unplanned</source>
        <translation>Sin planificar</translation>
    </message>
    <message>
        <source>Hour</source>
        <translation>Hora</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>Mañana</translation>
    </message>
    <message>
        <source>Exact</source>
        <translation>Exacta</translation>
    </message>
    <message>
        <source>Repeat</source>
        <translation>Repetir</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Ninguna</translation>
    </message>
    <message>
        <source>Daily</source>
        <translation>Diaria</translation>
    </message>
    <message>
        <source>On weekdays</source>
        <translation>Entre semana</translation>
    </message>
    <message>
        <source>Weekly</source>
        <translation>Semanal</translation>
    </message>
    <message>
        <source>Monthly</source>
        <translation>Mensual</translation>
    </message>
    <message>
        <source>Yearly</source>
        <translation>Anual</translation>
    </message>
    <message>
        <source>Every N days</source>
        <translation>Cada N días</translation>
    </message>
    <message>
        <source>Every N weeks</source>
        <translation>Cada N semanas</translation>
    </message>
    <message>
        <source>Every N months</source>
        <translation>Cada N meses</translation>
    </message>
    <message>
        <source>Repeat every</source>
        <translation>Repetir cada</translation>
    </message>
    <message>
        <source>Repeat end</source>
        <translation>Fin de la repetición</translation>
    </message>
    <message>
        <source>No end</source>
        <translation>Sin fin</translation>
    </message>
    <message>
        <source>Ends after</source>
        <translation>Termina tras</translation>
    </message>
    <message>
        <source>Ends on</source>
        <translation>Termina el</translation>
    </message>
    <message>
        <source>Repeat times</source>
        <translation>Número de repeticiones</translation>
    </message>
    <message>
        <source>Repeat until</source>
        <translation>Repetir hasta</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personalizada</translation>
    </message>
    <message>
        <source>Creating Task</source>
        <translation>Nueva tarea</translation>
    </message>
    <message>
        <source>Editing Task</source>
        <translation>Editando tarea</translation>
    </message>
    <message>
        <source>&amp;General Date</source>
        <translation>Fecha &amp;general</translation>
    </message>
    <message>
        <source>&amp;Repeat</source>
        <translation>&amp;Repetir</translation>
    </message>
</context>
<context>
    <name>TtasksUndo</name>
    <message>
        <source>Finish</source>
        <translation>Completar</translation>
    </message>
    <message>
        <source>Unfinish</source>
        <translation>Reabrir</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Move Due Date</source>
        <translation>Mover vencimiento</translation>
    </message>
    <message>
        <source>New Tasks</source>
        <translation>Nuevas tareas</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Deshacer</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Rehacer</translation>
    </message>
    <message>
        <source>Deleted '%1'</source>
        <translation>«%1» eliminada</translation>
    </message>
    <message>
        <source>Delete Tag</source>
        <translation>Eliminar etiqueta</translation>
    </message>
    <message>
        <source>Tag "%1" deleted from 1 task:</source>
        <translation>Etiqueta «%1» eliminada de 1 tarea:</translation>
    </message>
    <message>
        <source>Tag "%1" deleted from %2 tasks:</source>
        <translation>Etiqueta «%1» eliminada de %2 tareas:</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Restaurar</translation>
    </message>
</context>
</TS>