<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="fr_FR">
<context>
    <name>TfrmHistory</name>
    <message>
        <source>Added</source>
        <translation>Ajoutée</translation>
    </message>
    <message>
        <source>Edited</source>
        <translation>Modifiée</translation>
    </message>
    <message>
        <source>Ticked</source>
        <translation>Cochée</translation>
    </message>
    <message>
        <source>Tags changed</source>
        <translation>Étiquettes modifiées</translation>
    </message>
    <message>
        <source>Repeat changed</source>
        <translation>Répétition modifiée</translation>
    </message>
    <message>
        <source>Deleted</source>
        <translation>Supprimée</translation>
    </message>
    <message>
        <source>Restored</source>
        <translation>Restaurée</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Fenêtre</translation>
    </message>
    <message>
        <source>Shell</source>
        <translation>Ligne de commande</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importation</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>Synchronisation</translation>
    </message>
    <message>
        <source>Sync with %1</source>
        <translation>Synchronisation avec %1</translation>
    </message>
    <message>
        <source>  (no task)
</source>
        <translation>  (aucune tâche)
</translation>
    </message>
    <message>
        <source>  (cannot be read)
</source>
        <translation>  (illisible)
</translation>
    </message>
    <message>
        <source>Summary:</source>
        <translation>Résumé :</translation>
    </message>
    <message>
        <source>Note:</source>
        <translation>Note :</translation>
    </message>
    <message>
        <source>Due:</source>
        <translation>Échéance :</translation>
    </message>
    <message>
        <source>Finished:</source>
        <translation>Terminée :</translation>
    </message>
    <message>
        <source>Tags:</source>
        <translation>Étiquettes :</translation>
    </message>
    <message>
        <source>Repeats:</source>
        <translation>Répétition :</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Historique</translation>
    </message>
    <message>
        <source>&amp;Search:</source>
        <translation>&amp;Rechercher :</translation>
    </message>
    <message>
        <source>&amp;Deleted tasks only</source>
        <translation>Tâches &amp;supprimées seulement</translation>
    </message>
    <message>
        <source>Changes</source>
        <translation>Modifications</translation>
    </message>
    <message>
        <source>When</source>
        <translation>Quand</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Modification</translation>
    </message>
    <message>
        <source>Task</source>
        <translation>Tâche</translation>
    </message>
    <message>
        <source>By</source>
        <translation>Par</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Détails</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Restaurer</translation>
    </message>
    <message>
        <source>Puts the task back as it was before the chosen change</source>
        <translation>Remet la tâche telle qu’elle était avant la modification choisie</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>The newest %1 of %2 changes; type words of a task to find older ones.</source>
        <translation>Les %1 modifications les plus récentes sur %2 ; tapez des mots d’une tâche pour en trouver de plus anciennes.</translation>
    </message>
    <message>
        <source>No changes are kept yet.</source>
        <translation>Aucune modification n’est encore gardée.</translation>
    </message>
    <message>
        <source>This change is no longer kept.</source>
        <translation>Cette modification n’est plus gardée.</translation>
    </message>
    <message>
        <source>Entry %1: %2, %3, by %4</source>
        <translation>Entrée %1 : %2, %3, par %4</translation>
    </message>
    <message>
        <source>Before (what Restore puts back):</source>
        <translation>Avant (ce que Restaurer remet) :</translation>
    </message>
    <message>
        <source>After:</source>
        <translation>Après :</translation>
    </message>
</context>
<context>
    <name>TfrmSettings</name>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>Synchro</translation>
    </message>
    <message>
        <source>Application Updates</source>
        <translation>Mises à jour</translation>
    </message>
    <message>
        <source>Close Minimizes The Application</source>
        <translation>Fermer réduit l’application</translation>
    </message>
    <message>
        <source>Start Kelo when I log in</source>
        <translation>Lancer Kelo à l’ouverture de session</translation>
    </message>
    <message>
        <source>Due Date Settings</source>
        <translation>Échéances</translation>
    </message>
    <message>
        <source>Night Hours From:</source>
        <translation>Nuit de :</translation>
    </message>
    <message>
        <source>Night Hours To:</source>
        <translation>Nuit à :</translation>
    </message>
    <message>
        <source>Time Granularity:</source>
        <translation>Pas horaire :</translation>
    </message>
    <message>
        <source>Default Due DateTime:</source>
        <translation>Échéance par défaut :</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Thème</translation>
    </message>
    <message>
        <source>Application Theme:</source>
        <translation>Thème :</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Fichiers</translation>
    </message>
    <message>
        <source>Config File:</source>
        <translation>Fichier de config. :</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Étiquettes</translation>
    </message>
    <message>
        <source>Cance&amp;l</source>
        <translation>Annu&amp;ler</translation>
    </message>
    <message>
        <source>Edit Tag</source>
        <translation>Modifier l’étiquette</translation>
    </message>
    <message>
        <source>Title:</source>
        <translation>Titre :</translation>
    </message>
    <message>
        <source>Color:</source>
        <translation>Couleur :</translation>
    </message>
    <message>
        <source>Creating Tag</source>
        <translation>Nouvelle étiquette</translation>
    </message>
    <message>
        <source>Editing Tag</source>
        <translation>Modification de l’étiquette</translation>
    </message>
    <message>
        <source>The update check is not available.</source>
        <translation>La recherche de mises à jour n’est pas disponible.</translation>
    </message>
    <message>
        <source>CalDAV Sync</source>
        <translation>Synchronisation CalDAV</translation>
    </message>
    <message>
        <source>Collection URL:</source>
        <translation>URL de la collection :</translation>
    </message>
    <message>
        <source>User Name:</source>
        <translation>Utilisateur :</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Mot de passe :</translation>
    </message>
    <message>
        <source>Interval (minutes):</source>
        <translation>Intervalle (minutes) :</translation>
    </message>
    <message>
        <source>Allow unencrypted connections</source>
        <translation>Autoriser les connexions non chiffrées</translation>
    </message>
    <message>
        <source>Task Lists:</source>
        <translation>Listes de tâches :</translation>
    </message>
    <message>
        <source>Type the server's address into Collection URL first.</source>
        <translation>Saisissez d’abord l’adresse du serveur dans URL de la collection.</translation>
    </message>
    <message>
        <source>Looking for task lists…</source>
        <translation>Recherche des listes de tâches…</translation>
    </message>
    <message>
        <source>No task lists found.</source>
        <translation>Aucune liste de tâches trouvée.</translation>
    </message>
    <message>
        <source>No task lists found: %1</source>
        <translation>Aucune liste de tâches trouvée : %1</translation>
    </message>
    <message>
        <source>Sync is off: no collection URL.</source>
        <translation>Synchronisation désactivée : aucune URL de collection.</translation>
    </message>
    <message>
        <source>Unplanned</source>
        <translation>Non planifiée</translation>
    </message>
    <message>
        <source>1 Hour</source>
        <translation>1 heure</translation>
    </message>
    <message>
        <source>4 Hours</source>
        <translation>4 heures</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>Demain</translation>
    </message>
    <message>
        <source>Exact</source>
        <translation>Précise</translation>
    </message>
    <message>
        <source>C&amp;heck Now!</source>
        <translation>&amp;Vérifier !</translation>
    </message>
    <message>
        <source>UI Behaviour</source>
        <translation>Comportement</translation>
    </message>
    <message>
        <source>DB File:</source>
        <translation>Base de données :</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Nouveau</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Enregistrer</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Supprimer</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Annuler</translation>
    </message>
    <message>
        <source>&amp;Find Task Lists</source>
        <translation>&amp;Trouver les listes</translation>
    </message>
    <message>
        <source>S&amp;ync Now</source>
        <translation>S&amp;ynchroniser</translation>
    </message>
    <message>
        <source>&amp;Accept the server's deletions</source>
        <translation>&amp;Accepter les suppressions du serveur</translation>
    </message>
    <message>
        <source>The password is kept in the desktop's secret store. An empty URL turns sync off.</source>
        <translation>Le mot de passe est conservé dans le trousseau du bureau. Sans URL, la synchronisation est désactivée.</translation>
    </message>
    <message>
        <source>The collection URL must be an address starting with https:// (or http://), not "%1".</source>
        <translation>L’URL de la collection doit être une adresse commençant par https:// (ou http://), et non « %1 ».</translation>
    </message>
    <message>
        <source>&amp;Undo the Last Sync</source>
        <translation>&amp;Annuler la dernière synchronisation</translation>
    </message>
</context>
<context>
    <name>TfrmTaskList</name>
    <message>
        <source>Kelo: %1 open, %2 overdue</source>
        <translation>Kelo : %1 ouvertes, %2 en retard</translation>
    </message>
    <message>
        <source>Export Tasks</source>
        <translation>Exporter les tâches</translation>
    </message>
    <message>
        <source>Import Tasks</source>
        <translation>Importer des tâches</translation>
    </message>
    <message>
        <source>Task List</source>
        <translation>Liste des tâches</translation>
    </message>
    <message>
        <source>New Task</source>
        <translation>Nouvelle tâche</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Nouveau</translation>
    </message>
    <message>
        <source>Edit Task</source>
        <translation>Modifier la tâche</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Modifier</translation>
    </message>
    <message>
        <source>Delete Task</source>
        <translation>Supprimer la tâche</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Supprimer</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Valider</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Annuler</translation>
    </message>
    <message>
        <source>Se&amp;ttings</source>
        <translation>Ré&amp;glages</translation>
    </message>
    <message>
        <source>New Tasks...</source>
        <translation>Nouvelles tâches...</translation>
    </message>
    <message>
        <source>Quickly create large number of tasks. Also good for importing tasks.</source>
        <translation>Créer rapidement de nombreuses tâches. Pratique aussi pour importer des tâches.</translation>
    </message>
    <message>
        <source>Show List</source>
        <translation>Afficher la liste</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Export tasks…</source>
        <translation>Exporter les tâches…</translation>
    </message>
    <message>
        <source>Import tasks…</source>
        <translation>Importer des tâches…</translation>
    </message>
    <message>
        <source>Immediately</source>
        <translation>Immédiatement</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Aujourd’hui</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>Demain</translation>
    </message>
    <message>
        <source>Unplanned</source>
        <translation>Non planifiée</translation>
    </message>
    <message>
        <source>Remind again in 10 minutes</source>
        <translation>Rappeler dans 10 minutes</translation>
    </message>
    <message>
        <source>Mark as Read</source>
        <translation>Marquer comme lu</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Rechercher</translation>
    </message>
    <message>
        <source>Groups</source>
        <translation>Groupes</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>Snooze 10 min</source>
        <translation>Reporter de 10 min</translation>
    </message>
    <message>
        <source>iCalendar files (*.ics)</source>
        <translation>Fichiers iCalendar (*.ics)</translation>
    </message>
    <message>
        <source>&amp;Multi</source>
        <translation>&amp;Multi</translation>
    </message>
    <message>
        <source>History...</source>
        <translation>Historique...</translation>
    </message>
</context>
<context>
    <name>TfrmTasksPool</name>
    <message>
        <source>New Tasks...</source>
        <translation>Nouvelles tâches...</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Étiquettes</translation>
    </message>
    <message>
        <source>Here you can quickly setup large number of tasks (each line represents separate task):</source>
        <translation>Saisissez ici rapidement de nombreuses tâches (une ligne par tâche) :</translation>
    </message>
    <message>
        <source>&amp;Create the tasks!</source>
        <translation>&amp;Créer les tâches !</translation>
    </message>
    <message>
        <source>C&amp;ancel</source>
        <translation>Annu&amp;ler</translation>
    </message>
</context>
<context>
    <name>TtasksEditorPanel</name>
    <message>
        <source>Tags</source>
        <translation>Étiquettes</translation>
    </message>
    <message>
        <source>Summary</source>
        <translation>Résumé</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>Due Date Time</source>
        <translation>Échéance</translation>
    </message>
    <message>
        <source>Due date</source>
        <translation>Date d’échéance</translation>
    </message>
    <message>
        <source>Due time</source>
        <translation>Heure d’échéance</translation>
    </message>
    <message>
        <source>Back to the general choices (Alt+G)</source>
        <translation>Retour aux choix généraux (Alt+G)</translation>
    </message>
    <message>
        <source>Unplanned</source>
        <translation>Non planifiée</translation>
    </message>
    <message>
        <source>Hour</source>
        <translation>Heure</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>Demain</translation>
    </message>
    <message>
        <source>Exact</source>
        <translation>Précise</translation>
    </message>
    <message>
        <source>Repeat</source>
        <translation>Répéter</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Aucune</translation>
    </message>
    <message>
        <source>Daily</source>
        <translation>Chaque jour</translation>
    </message>
    <message>
        <source>On weekdays</source>
        <translation>En semaine</translation>
    </message>
    <message>
        <source>Weekly</source>
        <translation>Chaque semaine</translation>
    </message>
    <message>
        <source>Monthly</source>
        <translation>Chaque mois</translation>
    </message>
    <message>
        <source>Yearly</source>
        <translation>Chaque année</translation>
    </message>
    <message>
        <source>Every N days</source>
        <translation>Tous les N jours</translation>
    </message>
    <message>
        <source>Every N weeks</source>
        <translation>Toutes les N semaines</translation>
    </message>
    <message>
        <source>Every N months</source>
        <translation>Tous les N mois</translation>
    </message>
    <message>
        <source>Repeat every</source>
        <translation>Répéter tous les</translation>
    </message>
    <message>
        <source>Repeat end</source>
        <translation>Fin de la répétition</translation>
    </message>
    <message>
        <source>No end</source>
        <translation>Sans fin</translation>
    </message>
    <message>
        <source>Ends after</source>
        <translation>Se termine après</translation>
    </message>
    <message>
        <source>Ends on</source>
        <translation>Se termine le</translation>
    </message>
    <message>
        <source>Repeat times</source>
        <translation>Nombre de répétitions</translation>
    </message>
    <message>
        <source>Repeat until</source>
        <translation>Répéter jusqu’au</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personnalisée</translation>
    </message>
    <message>
        <source>Creating Task</source>
        <translation>Nouvelle tâche</translation>
    </message>
    <message>
        <source>Editing Task</source>
        <translation>Modification de la tâche</translation>
    </message>
    <message>
        <source>&amp;General Date</source>
        <translation>Date &amp;générale</translation>
    </message>
    <message>
        <source>&amp;Repeat</source>
        <translation>&amp;Répéter</translation>
    </message>
</context>
<context>
    <name>TtasksUndo</name>
    <message>
        <source>Finish</source>
        <translation>Terminer</translation>
    </message>
    <message>
        <source>Unfinish</source>
        <translation>Rouvrir</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Move Due Date</source>
        <translation>Déplacer l’échéance</translation>
    </message>
    <message>
        <source>New Tasks</source>
        <translation>Nouvelles tâches</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Rétablir</translation>
    </message>
    <message>
        <source>Deleted '%1'</source>
        <translation>« %1 » supprimée</translation>
    </message>
    <message>
        <source>Delete Tag</source>
        <translation>Supprimer l’étiquette</translation>
    </message>
    <message>
        <source>Tag "%1" deleted from 1 task:</source>
        <translation>Étiquette « %1 » retirée d’1 tâche :</translation>
    </message>
    <message>
        <source>Tag "%1" deleted from %2 tasks:</source>
        <translation>Étiquette « %1 » retirée de %2 tâches :</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Restaurer</translation>
    </message>
</context>
</TS>